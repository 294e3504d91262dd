// The connect road driven at random: the user's actions (connect, disconnect, stop, restart, quit, TUN on and
// off, rules, a subscription refresh, their own proxy edits, delay tests) and the world's (a kill, the core or
// the service ending, another program taking a port, a desktop setting refusing a write) in sequences chosen by
// a seed, with the road's invariants checked after every step. A failure prints the seed and the steps so far,
// so that TESSAVORN_ROAD_SEED replays it; TESSAVORN_ROAD_STEPS and TESSAVORN_ROAD_SEEDS run longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "integration/road_world.h"

namespace tv::road {
namespace {

// Nodes whose delays the stand-in core scripts; one always fails.
constexpr int kNodes = 4;
constexpr int kFailingNodes = 1;
const std::string kSecret = "road-secret-42";
const std::string kDelayTestCut = "Delay test cut short: the core was stopped or restarted during the test";

std::string subscription_text(int mixed, int controller, int refresh) {
  return "mixed-port: " + std::to_string(mixed) + "\n" +
         "external-controller: 127.0.0.1:" + std::to_string(controller) + "\n" +
         "secret: " + kSecret + "\n"
         "mode: rule\n"
         "log-level: info\n"
         "x-test-start-delay-ms: 120\n"
         "x-test-mixed-delay-ms: 100\n"  // a core opens its proxy listener after its controller
         "x-test-refresh: " + std::to_string(refresh) + "\n"
         "tun: {enable: true, stack: system}\n"
         "listeners:\n"
         "  - {name: tun-in, type: tun, stack: system}\n"
         "proxies:\n"
         "  - {name: \"HK 01\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, "
         "x-test-delay-ms: 150}\n"
         "  - {name: \"JP 01\", type: ss, server: 127.0.0.1, port: 2, cipher: aes-128-gcm, password: x, "
         "x-test-delay-ms: 250}\n"
         "  - {name: \"US 01\", type: ss, server: 127.0.0.1, port: 3, cipher: aes-128-gcm, password: x, "
         "x-test-delay-ms: 200}\n"
         "  - {name: \"SG 01\", type: ss, server: 127.0.0.1, port: 4, cipher: aes-128-gcm, password: x, "
         "x-test-delay-ms: error}\n"
         "proxy-groups:\n"
         "  - {name: Proxy, type: select, proxies: [\"HK 01\", \"JP 01\", \"US 01\", \"SG 01\"]}\n"
         "rules:\n"
         "  - DOMAIN-SUFFIX,example.com,Proxy\n"
         "  - MATCH,DIRECT\n";
}

std::string gsettings(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/gsettings"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run(argv, 10s);
  if (!ran || !ran->status.success()) return "<failed>";
  std::string out = ran->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string gnome(const std::string& key) {
  const auto dot = key.rfind('.');
  if (dot == std::string::npos) return gsettings({"get", "org.gnome.system.proxy", key});
  return gsettings({"get", "org.gnome.system.proxy." + key.substr(0, dot), key.substr(dot + 1)});
}

// "['a', 'b']" as its entries, quotes kept.
std::set<std::string> gvariant_list(const std::string& text) {
  std::set<std::string> out;
  std::string body = text;
  if (body.starts_with("@as ")) body = body.substr(4);
  if (body.size() < 2) return out;
  std::stringstream items(body.substr(1, body.size() - 2));
  for (std::string item; std::getline(items, item, ',');) {
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    if (!item.empty()) out.insert(item);
  }
  return out;
}

std::string gvariant_list_text(const std::set<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + item;
  return out + "]";
}

bool loopback(const std::string& host) {
  return host.starts_with("127.") || host == "localhost" || host == "::1" || host == "'127.0.0.1'" ||
         host.starts_with("'127.") || host == "'localhost'";
}

class World {
 public:
  explicit World(std::uint64_t seed) : rng_(seed), seed_(seed) {
    fs::create_directories(env_.app_dir());
    fs::permissions(env_.app_dir(), fs::perms::owner_all);
    fs::create_directories(install_);
    fs::create_directories(units_);
    fs::create_directories(bin_);
    fs::permissions(env_.root(), fs::perms(0755));
    fs::permissions(install_, fs::perms(0755));
    fs::copy_file(test::bin_path("Tessavorn-service"), install_ / "Tessavorn-service");
    fs::copy_file(standin_dir() / "mihomo", install_ / "mihomo");
    write_refusing_gsettings();
    std::ofstream(pkexec_mode_) << "accept\n";
    // The test's own tools (gsettings, the service manager) see what the client sees.
    for (const auto& [name, value] : extra_variables()) env_.set(name, value);

    mixed_ = test::closed_loopback_port();
    controller_ = test::closed_loopback_port();
    panel_.script({{"path", "/oss/config"}, {"body", {{"domain", {panel_.base()}}}}, {"body_base64", true},
                   {"content_type", "text/plain"}});
    set_subscription();
    gsettings({"set", "org.gnome.system.proxy", "mode", "none"});
    start_session(false);
    sign_in();
  }

  ~World() {
    if (cli_) cli_->finish(20s);
    // Never leave the service (and its core) behind.
    stop_service();
    // A failed run keeps its home (logs, records, settings) for a look, where TESSAVORN_ROAD_KEEP says.
    if (const char* keep = std::getenv("TESSAVORN_ROAD_KEEP"); keep != nullptr && ::testing::Test::HasFailure()) {
      std::error_code ec;
      const fs::path to = fs::path(keep) / ("seed-" + std::to_string(seed_));
      fs::remove_all(to, ec);
      for (auto it = fs::recursive_directory_iterator(env_.root(), ec); it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path target = to / fs::relative(it->path(), env_.root(), ec);
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(it->path(), target, ec);
      }
    }
  }

  // One random step, then the invariants.
  void step() {
    const auto& [name, act] = pick();
    trace_.push_back(name);
    if (unread_end_ && !client_on_) user_takes_the_desktop_as_it_is();
    act();
    if (::testing::Test::HasFailure()) return;
    settle();
    check(name);
  }

  std::string story() const {
    std::string out = "seed " + std::to_string(seed_) + ", steps:";
    for (std::size_t i = 0; i < trace_.size(); ++i) out += "\n  " + std::to_string(i + 1) + ". " + trace_[i];
    return out;
  }

 private:
  using Action = std::pair<std::string, std::function<void()>>;

  // ---- the environment of the client ------------------------------------------------------------------

  std::vector<std::pair<std::string, std::string>> variables() const {
    auto vars = env_.variables();
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    vars.emplace_back("PATH", bin_.string() + ":" + path);
    for (auto& pair : extra_variables()) vars.push_back(std::move(pair));
    return vars;
  }

  std::vector<std::pair<std::string, std::string>> extra_variables() const {
    std::vector<std::pair<std::string, std::string>> vars;
    vars.insert(vars.end(), {
                                {"GSETTINGS_BACKEND", "keyfile"},
                                {platform::kProxyStoreVariable, store_.string()},
                                {platform::kProxyDesktopsVariable, "gnome"},
                                {app::kTestCoreFolderVariable, install_.string()},
                                {app::kTestOssLinkVariable, panel_.url("/oss/config")},
                                {service::kSocketVariable, (env_.root() / "run" / "service.sock").string()},
                                {"TESSAVORN_SERVICE_LOG", (env_.root() / "service.log").string()},
                                {app::kSystemctlVariable, (standin_dir() / "systemctl").string()},
                                {"TESSAVORN_UNIT_DIR", units_.string()},
                                {"NOTIFY_SOCKET", ""},
                                {platform::kElevationProgramVariable, test::bin_path("pkexec")},
                                {platform::kElevationLevelVariable, "unprivileged"},
                                {"TESSAVORN_PKEXEC_MODE_FILE", pkexec_mode_.string()},
                                {"STANDIN_CORE_TUN_LOG", tun_log_.string()},
                                {"GSETTINGS_REFUSE_FILE", refuse_file_.string()},
                            });
    return vars;
  }

  // gsettings through a wrapper that refuses the Nth write (or read) from now, and the K after it, when the test
  // asks for it ("N K" in the file, K 1 when left out).
  void write_refusing_gsettings() {
    const fs::path wrapper = bin_ / "gsettings";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "refuse=\"$GSETTINGS_REFUSE_FILE\"\n"
                              "[ \"$1\" = set ] || refuse=\"$GSETTINGS_REFUSE_FILE.reads\"\n"
                              "if [ \"$1\" != list-keys ] && [ -n \"$GSETTINGS_REFUSE_FILE\" ] && [ -f \"$refuse\" ]; then\n"
                              "  read -r n k < \"$refuse\"; k=${k:-1}\n"
                              "  if [ \"$n\" -le 1 ]; then\n"
                              "    if [ \"$k\" -le 1 ]; then rm -f \"$refuse\"; else echo \"1 $((k - 1))\" > \"$refuse\"; fi\n"
                              "    echo \"refused by the test\" >&2; exit 1\n"
                              "  fi\n"
                              "  echo \"$((n - 1)) $k\" > \"$refuse\"\n"
                              "fi\n"
                              "exec /usr/bin/gsettings \"$@\"\n";
    fs::permissions(wrapper, fs::perms(0755));
  }

  void stop_service() const {
    [[maybe_unused]] auto stopped = run({(standin_dir() / "systemctl").string(), "stop", "Tessavorn_service.service"}, 15s);
  }

  void set_subscription() {
    panel_.set_state({{"subscription", {{"body", subscription_text(mixed_, controller_, ++sub_version_)}}}});
  }

  // ---- the driver program ------------------------------------------------------------------------------

  void start_session(bool signed_in) {
    cli_.emplace(variables());
    tun_events_ = 0;
    ok("start_all_events");
    if (signed_in) {
      (void)call("init_oss_config", json::object(), 30s);
      (void)call("has_credentials");
    }
  }

  void sign_in() {
    ASSERT_EQ(call("init_oss_config", json::object(), 30s)["ok"], true);
    ASSERT_EQ(call("login", {{"email", "user@example.com"}, {"password", "correct horse"}}, 30s)["ok"], true);
    ASSERT_EQ(call("fetch_and_save_subscription", json::object(), 30s)["ok"], true);
  }

  json call(const std::string& command, const json& args = json::object(), std::chrono::milliseconds limit = 60s) {
    const long id = next_id_++;
    cli_->send({{"id", id}, {"cmd", command}, {"args", args}});
    json reply = cli_->reply(id, limit);
    if (reply.is_null()) ADD_FAILURE() << command << " got no reply within its limit\n" << cli_->err();
    return reply;
  }

  long start_overlapping(const std::string& command, const json& args = json::object()) {
    const long id = next_id_++;
    cli_->send({{"id", id}, {"cmd", command}, {"args", args}, {"overlap", true}});
    return id;
  }

  json ok(const std::string& command, const json& args = json::object()) {
    json reply = call(command, args);
    EXPECT_EQ(reply.value("ok", false), true) << command << ": " << reply;
    return reply;
  }

  // ---- what runs -------------------------------------------------------------------------------------

  // The cores that run on this home: the client's child or the helper service's, both the installed copy.
  std::vector<pid_t> cores() const {
    std::vector<pid_t> out;
    for (pid_t pid : test::processes_running(fs::canonical(install_ / "mihomo"), env_.app_dir().string())) {
      if (!zombie(pid)) out.push_back(pid);
    }
    return out;
  }

  static std::string stat_of(pid_t pid) {
    const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close == std::string::npos ? std::string() : text.substr(close + 2);
  }
  static bool zombie(pid_t pid) { return stat_of(pid).starts_with("Z"); }

  // Whether the helper service started it (its parent is the service program).
  static bool service_core(pid_t pid) {
    std::istringstream fields(stat_of(pid));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(parent) + "/exe", ec).filename() == "Tessavorn-service";
  }

  // Waits until the client's word and the processes agree, as a user looking at the window would.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool running = call("get_core_status")["value"].value("running", false);
      if (running == !cores().empty()) return;
      std::this_thread::sleep_for(50ms);
    }
  }

  // ---- the invariants --------------------------------------------------------------------------------

  void check(const std::string& after) {
    SCOPED_TRACE("after " + after);
    const json status = call("get_core_status")["value"];
    const bool running = status.value("running", false);
    const auto live = cores();
    EXPECT_EQ(running, !live.empty()) << "the client's word and the processes disagree";
    EXPECT_LE(live.size(), 1u) << "more than one core runs on this home";
    const std::optional<pid_t> core = live.empty() ? std::nullopt : std::optional(live.front());

    // The desktop points at nothing but the running core's own listener, and only while the user is connected.
    const json proxy = call("get_proxy_status")["value"];
    const auto client_ports = desktop_loopback_ports();
    if (client_on_ && loopback(gnome("http.host"))) written_port_ = gnome("http.port");
    note_refusals();
    for (const auto port : uncertain_ ? std::vector<std::uint16_t>{} : client_ports) {
      EXPECT_TRUE(client_on_) << "the desktop points at 127.0.0.1:" << port << " while the user is not connected";
      ASSERT_TRUE(core.has_value()) << "the desktop points at 127.0.0.1:" << port << " with no core running";
      EXPECT_EQ(platform::port_owner(*core, port), platform::PortOwner::Process)
          << "the desktop points at 127.0.0.1:" << port << ", which is not the core's own listener";
      EXPECT_EQ(proxy.value("mixedPort", 0), port) << "get_proxy_status names another port than the desktop's";
    }
    if (client_on_ && core && !user_off_ && !uncertain_) {
      EXPECT_FALSE(client_ports.empty()) << "connected, yet the desktop is not on the core";
    }
    if (!client_on_ && !uncertain_) expect_user_desktop();
    if (running && core && proxy.value("mixedPort", 0) != 0) {
      EXPECT_EQ(platform::port_owner(*core, static_cast<std::uint16_t>(proxy.value("mixedPort", 0))),
                platform::PortOwner::Process)
          << "get_proxy_status names a port that is not the core's listener";
    }

    // No core without the helper service's rights is handed a TUN device.
    std::ifstream tun(tun_log_);
    for (std::string line; std::getline(tun, line);) {
      EXPECT_EQ(json::parse(line).value("parent", ""), "Tessavorn-service") << "an unprivileged core got TUN: " << line;
    }
    // Stored TUN on: the service runs the core, or none runs.
    const bool stored_tun = read_text(env_.app_dir() / "settings.yaml").find("\n  enable: true") != std::string::npos;
    if (stored_tun && core) {
      EXPECT_TRUE(service_core(*core)) << "TUN stored on while a child core runs";
    }
    EXPECT_EQ(call("get_tun_status")["value"], core.has_value() && service_core(*core));

    // The secret went to nobody else.
    for (const auto& other : foreign_) EXPECT_FALSE(other->saw_secret()) << "port " << other->port() << " got the secret";

    // The page's last word agrees with the status commands.
    const json last = cli_->last_event("core-status-change");
    if (!last.is_null()) {
      EXPECT_EQ(last.value("coreRunning", !running), running) << "the page was told otherwise";
    }
  }

  // A desktop write the test refused leaves the desktop as the refusing road could leave it, until the next road
  // that puts it back or points it anew.
  // Whether a refusal met the road just run.
  bool note_refusals() {
    int met = 0;
    for (auto* armed : {&write_refusal_armed_, &read_refusal_armed_}) {
      const fs::path file = armed == &write_refusal_armed_ ? refuse_file_ : fs::path(refuse_file_.string() + ".reads");
      if (*armed && !fs::exists(file)) {
        *armed = false;
        uncertain_ = true;
        ++met;
        if (armed == &read_refusal_armed_) unread_end_ = true;
      }
    }
    if (met == 2) switch_unwritten_ = true;
    refusal_armed_ = write_refusal_armed_ || read_refusal_armed_;
    return met > 0;
  }

  // After a refused read the end road may leave the desktop otherwise than the user had it (put back whole): the
  // user sees it and goes on from there. A refused write leaves the record open instead, for a later road to
  // finish: what stands meanwhile is still the client's.
  // What still holds the client's values is left out: a later road is to put that back.
  // An end that could not read and was refused a write part of the way put the keys back whole up to there. A key
  // it did not reach still holds the client's value, which a later end puts back to the user's at the connect: the
  // port, and the switch, written last, whose "manual" beside the proxy found at the connect is the client's.
  void user_takes_the_desktop_as_it_is() {
    const std::string host = gnome("http.host");
    if (!loopback(host)) {
      std::string port = gnome("http.port");
      if (switch_unwritten_ && port == written_port_) port = at_connect_.http_port;
      const bool found_at_connect = host == at_connect_.http_host && port == at_connect_.http_port;
      const bool clients_switch = switch_unwritten_ && gnome("mode") == "'manual'" && found_at_connect;
      user_.mode = clients_switch ? at_connect_.mode : gnome("mode");
      user_.http_host = host;
      user_.http_port = port;
    }
    const auto exceptions = gvariant_list(gnome("ignore-hosts"));
    if (!exceptions.contains("'172.16.0.0/16'")) user_.ignore_hosts = exceptions;  // not the client's list
    if (!user_.store.empty() && fs::exists(store_)) {
      const json doc = json::parse(read_text(store_), nullptr, false);
      const std::string server = doc.is_object() ? doc.value("proxy_server", "") : "";
      if (!server.empty() && !loopback(server)) {
        user_.store = {{"flags", doc.value("flags", json())}, {"proxy_server", server}};
      }
    }
  }

  // A road put the desktop as the user would have it; `end` when it ended a connection. A connection whose start
  // met a refusal (the user's keys unread) is settled only by the end after it, and that end still is not.
  void desktop_settled(bool end) {
    if (unread_start_) {
      if (end) unread_start_ = false;
      uncertain_ = true;
      return;
    }
    // A refused read met an earlier road of this connection (the core's move), which put the desktop back whole:
    // this end found it so, and the user goes on from there.
    if (end && unread_end_) user_takes_the_desktop_as_it_is();
    uncertain_ = false;
    unread_end_ = false;
    switch_unwritten_ = false;
    user_off_ = false;
  }

  // The loopback ports any back end sends traffic to now.
  std::vector<std::uint16_t> desktop_loopback_ports() const {
    std::vector<std::uint16_t> out;
    if (gnome("mode") == "'manual'") {
      for (const char* scheme : {"http", "https", "socks"}) {
        const std::string host = gnome(std::string(scheme) + ".host");
        if (loopback(host)) out.push_back(static_cast<std::uint16_t>(std::atoi(gnome(std::string(scheme) + ".port").c_str())));
      }
    }
    if (fs::exists(store_)) {
      const json doc = json::parse(read_text(store_), nullptr, false);
      const bool on = doc.is_object() && doc.value("flags", json::array()).dump().find("PROXY_TYPE_PROXY") != std::string::npos;
      const std::string server = doc.is_object() ? doc.value("proxy_server", "") : "";
      if (on && loopback(server)) out.push_back(static_cast<std::uint16_t>(std::atoi(server.substr(server.rfind(':') + 1).c_str())));
    }
    return out;
  }

  void expect_user_desktop() const {
    EXPECT_EQ(gnome("mode"), user_.mode) << "the user's proxy switch";
    if (user_.mode == "'manual'") {
      EXPECT_EQ(gnome("http.host"), user_.http_host) << "the user's proxy host";
      EXPECT_EQ(gnome("http.port"), user_.http_port) << "the user's proxy port";
    }
    EXPECT_EQ(gvariant_list(gnome("ignore-hosts")), user_.ignore_hosts) << "the user's exceptions";
    if (!user_.store.empty() && fs::exists(store_)) {
      const json doc = json::parse(read_text(store_), nullptr, false);
      for (const auto& [key, value] : user_.store.items()) EXPECT_EQ(doc.value(key, json()), value) << "store " << key;
    }
  }

  // ---- the steps -------------------------------------------------------------------------------------

  const Action& pick() {
    static const std::vector<std::pair<int, std::string>> weights = {
        {9, "connect"},          {5, "disconnect"},       {2, "stop core"},          {2, "restart core"},
        {2, "quit and start"},   {2, "kill and start"},   {3, "core ends"},          {1, "service stops"},
        {3, "TUN on"},           {1, "TUN on declined"},  {3, "TUN off"},            {2, "save rules"},
        {1, "reset rules"},      {2, "refresh, same"},    {2, "refresh, new ports"}, {2, "port taken"},
        {1, "port taken in start"}, {3, "user edits proxy"}, {2, "user edits exceptions"}, {1, "user switches off"},
        {1, "write refused"},    {1, "read refused"},     {3, "delay test"},       {3, "delay test across"},
        {1, "TUN on, prompt killed"},
    };
    if (actions_.empty()) build_actions();
    int total = 0;
    for (const auto& [w, n] : weights) total += w;
    int roll = std::uniform_int_distribution<int>(1, total)(rng_);
    for (const auto& [w, n] : weights) {
      roll -= w;
      if (roll <= 0) {
        for (const auto& a : actions_) {
          if (a.first == n) return a;
        }
      }
    }
    return actions_.front();
  }

  void build_actions() {
    actions_ = {
        {"connect", [this] { connect(); }},
        {"disconnect", [this] {
           const json reply = call("disable_system_proxy");
           const bool refused = note_refusals();
           if (reply.value("ok", false)) {
             client_on_ = false;
             if (!refused) desktop_settled(true);
           } else {
             expect_refusal_named(reply);
           }
         }},
        {"stop core", [this] {
           ok("stop_core");
           client_on_ = false;
         }},
        {"restart core", [this] {
           const json reply = call("restart_core");
           if (!reply.value("ok", false)) client_on_ = false;
         }},
        {"quit and start", [this] {
           EXPECT_EQ(cli_->finish(30s), 0);
           client_on_ = false;
           start_session(true);
           if (!refusal_armed_) desktop_settled(true);
         }},
        {"kill and start", [this] {
           cli_->kill();
           client_on_ = false;
           start_session(true);
           if (!refusal_armed_) desktop_settled(true);
         }},
        {"core ends", [this] { core_ends(); }},
        {"service stops", [this] {
           const bool service_ran = !cores().empty() && service_core(cores().front());
           stop_service();
           if (service_ran) client_notices_the_end();
         }},
        {"TUN on", [this] { tun(true, "accept"); }},
        {"TUN on declined", [this] { tun(true, "decline"); }},
        {"TUN off", [this] { tun(false, "accept"); }},
        {"save rules", [this] {
           ok("save_custom_rules", {{"rules", {{"prepend", {"DOMAIN,road-" + std::to_string(rng_() % 100) + ".test,DIRECT"}},
                                               {"append", json::array()},
                                               {"delete", json::array()}}}});
         }},
        {"reset rules", [this] { ok("reset_custom_rules"); }},
        {"refresh, same", [this] { refresh(); }},
        {"refresh, new ports", [this] {
           mixed_ = test::closed_loopback_port();
           if (rng_() % 3 == 0) controller_ = test::closed_loopback_port();
           refresh();
         }},
        {"port taken", [this] { port_taken(); }},
        {"port taken in start", [this] { port_taken_during_start(); }},
        {"user edits proxy", [this] { user_edits_proxy(); }},
        {"user edits exceptions", [this] { user_edits_exceptions(); }},
        {"user switches off", [this] {
           gsettings({"set", "org.gnome.system.proxy", "mode", "none"});
           user_.mode = "'none'";
           if (client_on_) user_off_ = true;
         }},
        {"write refused", [this] {
           // One of the next desktop writes is refused; the steps after it meet it.
           std::ofstream(refuse_file_) << (1 + rng_() % 9) << "\n";
           refusal_armed_ = write_refusal_armed_ = true;
         }},
        {"read refused", [this] {
           // One of the next desktop reads fails, once (asked again, it answers) or twice in a row: the client
           // cannot see what the back end holds.
           const auto roll = rng_();
           std::ofstream(refuse_file_.string() + ".reads") << (1 + roll % 6) << " " << (1 + roll / 6 % 2) << "\n";
           refusal_armed_ = read_refusal_armed_ = true;
         }},
        {"TUN on, prompt killed", [this] { tun_prompt_killed(); }},
        {"delay test", [this] { delay_test(nullptr); }},
        {"delay test across", [this] { delay_test_across(); }},
    };
  }

  // The page's connect: the core started when it does not run, then the desktop pointed at it.
  void connect() {
    const bool running = call("get_core_status")["value"].value("running", false);
    if (!running) {
      const json started = call("start_core");
      if (!started.value("ok", false)) {
        expect_start_refusal(started);
        return;
      }
    }
    if (!client_on_) at_connect_ = {user_.mode, user_.http_host, user_.http_port};
    const json enabled = call("enable_system_proxy");
    const bool refused = note_refusals();
    if (enabled.value("ok", false)) {
      client_on_ = true;
      if (refused) {
        unread_start_ = true;
      } else if (!refusal_armed_) {
        desktop_settled(false);
      }
    } else {
      // A failed enable puts back what it wrote: the desktop is the user's again.
      expect_refusal_named(enabled);
      client_on_ = false;
    }
  }

  // A start may fail only for a port another program holds, and says which.
  void expect_start_refusal(const json& reply) {
    const std::string text = reply.value("error", "");
    EXPECT_NE(text.find("is already in use by another program"), std::string::npos) << "start failed: " << text;
  }

  void expect_refusal_named(const json& reply) {
    const std::string text = reply.value("error", "");
    EXPECT_FALSE(text.empty()) << "a failure without a word";
    // A desktop write or read the test refused is the only reason it may fail while a core runs; a refusing
    // tool names no cause of its own.
    if (!cores().empty()) {
      EXPECT_TRUE(text.find("system call failed") != std::string::npos || text.find("cannot read the") != std::string::npos)
          << text;
    }
  }

  void core_ends() {
    const auto live = cores();
    if (live.empty()) return;
    // SIGUSR1 makes the stand-in exit at once, as a crash does.
    ::kill(live.front(), SIGUSR1);
    if (rng_() % 2 == 0) take_port(controller_of_runtime(), false);  // another program grabs the controller port
    client_notices_the_end();
  }

  void client_notices_the_end() {
    client_on_ = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (call("get_core_status")["value"].value("running", true)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the client did not notice that its core ended";
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // The road that noticed puts the desktop back, then tells the page: its word ends the road. The desktop alone
    // cannot say so when the user switched the proxy off themselves.
    while (true) {
      const json last = cli_->last_event("core-status-change");
      if (last.is_null() || !last.value("coreRunning", true)) break;
      if (std::chrono::steady_clock::now() >= deadline) return;  // the check names what is left
      std::this_thread::sleep_for(50ms);
    }
    while (!uncertain_ && !desktop_loopback_ports().empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return;  // the check names what is left
      std::this_thread::sleep_for(50ms);
    }
    // The status stream may tell the page first, as soon as the core stops answering: the record closes only once
    // the road has put every back end back.
    while (!uncertain_ && call("get_proxy_status")["value"].value("systemProxyEnabled", false)) {
      if (std::chrono::steady_clock::now() >= deadline) return;  // the check names what is left
      std::this_thread::sleep_for(50ms);
    }
  }

  void tun(bool enable, const std::string& prompt) {
    std::ofstream(pkexec_mode_) << prompt << "\n";
    const bool installed = fs::exists(units_ / "Tessavorn_service.service");
    const json reply = call("toggle_tun_mode", {{"enable", enable}}, 90s);
    std::ofstream(pkexec_mode_) << "accept\n";
    if (reply.value("ok", false)) return;
    (void)installed;
    if (prompt != "decline" && enable) {
      // On fails only for a port another program holds.
      EXPECT_NE(reply.value("error", "").find("already in use"), std::string::npos) << reply;
    }
    if (cores().empty()) client_on_ = false;
  }

  // The elevation prompt stays up and is killed (the user closes its window another way): the switch fails, and
  // nothing is left half done.
  void tun_prompt_killed() {
    std::ofstream(pkexec_mode_) << "hang\n";
    const fs::path prompt = fs::canonical(test::bin_path("pkexec"));
    // Only this home's prompts: others may run for tests beside this one.
    const auto ours = [&] { return test::processes_running(prompt, install_.string()); };
    const auto before = ours().size();
    const long id = start_overlapping("toggle_tun_mode", {{"enable", true}});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<pid_t> prompts;
    while (std::chrono::steady_clock::now() < deadline) {
      prompts = ours();
      if (prompts.size() > before) break;
      std::this_thread::sleep_for(10ms);
    }
    for (pid_t pid : prompts) ::kill(pid, SIGKILL);
    std::ofstream(pkexec_mode_) << "accept\n";
    const json reply = cli_->reply(id, 90s);
    if (cores().empty()) client_notices_the_end();
    (void)reply;  // done (no prompt was needed) or failed: either way the invariants say what is left
  }

  void refresh() {
    set_subscription();
    const json reply = call("fetch_and_save_subscription", json::object(), 30s);
    EXPECT_EQ(reply.value("ok", false), true) << reply;
  }

  std::uint16_t controller_of_runtime() const {
    const std::string text = read_text(env_.app_dir() / "runtime.yaml");
    const auto at = text.find("external-controller: ");
    if (at == std::string::npos) return 0;
    const auto line = text.substr(at, text.find('\n', at) - at);
    return static_cast<std::uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
  }

  void take_port(std::uint16_t port, bool udp) {
    if (port == 0) return;
    auto other = std::make_unique<Foreign>(port, udp, kSecret);
    if (other->held()) foreign_.push_back(std::move(other));
  }

  // Another program takes the mixed port, the controller's or the DNS listener's (UDP too), for a while.
  void port_taken() {
    if (!foreign_.empty() && rng_() % 2 == 0) {
      foreign_.erase(foreign_.begin());
      return;
    }
    switch (rng_() % 3) {
      case 0: take_port(static_cast<std::uint16_t>(mixed_), false); break;
      case 1: take_port(static_cast<std::uint16_t>(controller_), false); break;
      default: take_port(1053, rng_() % 2 == 0); break;
    }
  }

  // Between the port check and the core's own bind, another program takes the mixed port.
  void port_taken_during_start() {
    if (!cores().empty()) return;
    const auto before = fs::exists(env_.app_dir() / "runtime.yaml") ? read_text(env_.app_dir() / "runtime.yaml") : "";
    const long id = start_overlapping("start_core");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cores().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const std::string text = read_text(env_.app_dir() / "runtime.yaml");
    const auto at = text.find("mixed-port: ");
    if (at != std::string::npos) take_port(static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 12)), false);
    const json reply = cli_->reply(id, 60s);
    if (!reply.value("ok", false)) expect_start_refusal(reply);
  }

  // The user sets their own HTTP proxy in GNOME's manual form (host and port), or in the file store.
  void user_edits_proxy() {
    const std::string host = "'corp-" + std::to_string(rng_() % 10) + ".example'";
    const std::string port = std::to_string(3000 + rng_() % 100);
    if (rng_() % 3 == 0) {
      json doc = fs::exists(store_) ? json::parse(read_text(store_), nullptr, false) : json::object();
      if (!doc.is_object()) doc = json::object();
      doc["flags"] = {"PROXY_TYPE_DIRECT", "PROXY_TYPE_PROXY"};
      doc["proxy_server"] = host.substr(1, host.size() - 2) + ":" + port;
      std::ofstream(store_) << doc.dump(2);
      user_.store = {{"flags", doc["flags"]}, {"proxy_server", doc["proxy_server"]}};
      return;
    }
    gsettings({"set", "org.gnome.system.proxy.http", "host", host});
    gsettings({"set", "org.gnome.system.proxy.http", "port", port});
    gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    user_.mode = "'manual'";
    user_.http_host = host;
    user_.http_port = port;
  }

  void user_edits_exceptions() {
    auto current = gvariant_list(gnome("ignore-hosts"));
    const std::string host = "'intranet-" + std::to_string(rng_() % 20) + ".corp'";
    // Only what the desktop shows can be removed: after a refused restore it may still show the client's list.
    if (!client_on_ && rng_() % 4 == 0 && user_.ignore_hosts.size() > 1 && current.contains(*user_.ignore_hosts.rbegin())) {
      const std::string gone = *user_.ignore_hosts.rbegin();
      current.erase(gone);
      user_.ignore_hosts.erase(gone);
    } else {
      current.insert(host);
      user_.ignore_hosts.insert(host);
    }
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", gvariant_list_text(current)});
  }

  // A delay test answers true results or says it was cut short, never every node failed.
  void expect_delay_report(const json& reply) {
    if (!reply.value("ok", false)) {
      const std::string text = reply.value("error", "");
      const bool cut = text == kDelayTestCut;
      const bool no_core = text.find("not available") != std::string::npos || text.find("not running") != std::string::npos;
      EXPECT_TRUE(cut || no_core) << "delay test: " << text;
      return;
    }
    const json& value = reply["value"];
    EXPECT_EQ(value.value("successCount", 0), kNodes - kFailingNodes) << "delay test: " << value;
    EXPECT_EQ(value.value("failedCount", 0), kFailingNodes) << "delay test: " << value;
  }

  void delay_test(const std::function<void()>& meanwhile) {
    if (cores().empty()) return;
    const long id = start_overlapping("test_all_delay", {{"group", "Proxy"}, {"timeout", 3000}});
    if (meanwhile) meanwhile();
    expect_delay_report(cli_->reply(id, 60s));
  }

  // The world changes while a delay test runs: the core ends or is replaced, TUN goes off, rules are saved.
  void delay_test_across() {
    const auto what = rng_() % 5;
    static const char* const kWhat[] = {"the core ends", "a restart", "TUN off", "rules reset", "the service stops"};
    trace_.back() += std::string(" (") + kWhat[what] + ")";
    switch (what) {
      case 0: delay_test([this] { core_ends(); }); break;
      case 1: delay_test([this] { (void)call("restart_core"); }); break;
      case 2: delay_test([this] { tun(false, "accept"); }); break;
      case 3: delay_test([this] { ok("reset_custom_rules"); }); break;
      default: delay_test([this] { stop_service(); });
    }
    if (cores().empty()) client_notices_the_end();
  }

  test::PrivateEnv env_;
  std::mt19937_64 rng_;
  std::uint64_t seed_;
  fs::path install_ = env_.root() / "opt";
  fs::path units_ = env_.root() / "units";
  fs::path bin_ = env_.root() / "bin";
  fs::path store_ = env_.root() / "proxy-store.json";
  fs::path pkexec_mode_ = env_.root() / "pkexec-mode";
  fs::path tun_log_ = env_.root() / "tun-requests.jsonl";
  fs::path refuse_file_ = env_.root() / "refuse-gsettings";
  test::PanelStandin panel_;
  std::optional<test::CliSession> cli_;
  long next_id_ = 1;
  int tun_events_ = 0;
  int mixed_ = 0;
  int controller_ = 0;
  int sub_version_ = 0;
  bool client_on_ = false;     // the user connected and the client has not put the desktop back since
  bool user_off_ = false;      // the user switched their desktop's proxy off while connected
  bool refusal_armed_ = false; // a desktop write or read will be refused
  bool write_refusal_armed_ = false;
  bool read_refusal_armed_ = false;
  bool uncertain_ = false;     // one was: the desktop is as that road could leave it
  bool unread_start_ = false;  // the connection's start met a refusal
  bool unread_end_ = false;    // a refused read met a road: the desktop may be put back whole
  bool switch_unwritten_ = false;  // a refused write met that road too
  struct {
    std::string mode, http_host, http_port;
  } at_connect_;  // the user's GNOME proxy as the last connect found it
  std::string written_port_;  // the port the client last pointed GNOME at
  UserDesktop user_;
  std::vector<std::unique_ptr<Foreign>> foreign_;
  std::vector<Action> actions_;
  std::vector<std::string> trace_;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

void drive(std::uint64_t seed, std::uint64_t steps) {
  World world(seed);
  ASSERT_FALSE(::testing::Test::HasFailure()) << "the world did not come up";
  for (std::uint64_t i = 0; i < steps; ++i) {
    world.step();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "road test failed: replay with TESSAVORN_ROAD_SEED=" << seed << "\n" << world.story();
      return;
    }
  }
}

class RoadTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RoadTest, InvariantsHoldAfterEveryStep) {
  const std::uint64_t seed = env_number("TESSAVORN_ROAD_SEED", GetParam());
  drive(seed, env_number("TESSAVORN_ROAD_STEPS", 45));
}

// Seeds that found a fault stay here: 3, a delay test whose helper service stopped under it (every node failed,
// not cut short); 37, a failed Connect that put the desktop back while already connected.
INSTANTIATE_TEST_SUITE_P(FixedSeeds, RoadTest, ::testing::Values(3u, 11u, 23u, 37u, 41u));

// A seed whose fault lay past the fixed seeds' steps runs as far as its fault: 1201, an end that could neither read
// GNOME nor finish writing it, whose switch, still the client's, a later end put back to the user's.
TEST(RoadTestDeeper, InvariantsHoldAsFarAsTheFaultOfSeed1201) { drive(1201, 73); }
// 1704: a move of the core that could not read GNOME (refused twice) put it back whole, over an edit the user made
// while connected; the model took the clean disconnect after it for an end that keeps the user's edits.
TEST(RoadTestDeeper, InvariantsHoldAsFarAsTheFaultOfSeed1704) { drive(1704, 55); }

}  // namespace
}  // namespace tv::road
