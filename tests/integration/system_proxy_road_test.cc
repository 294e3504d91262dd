// The desktop proxy on a desktop where the user and other programs change things: an exception host added
// while connected, a back end that refuses its write after another took it, a client killed between two
// writes, a second copy of the client on other ports, and a client killed while its elevation prompt is up.
// Real processes throughout: the driver program, the stand-in core, gsettings on its keyfile back end, the
// file-backed proxy store and the stand-in elevation program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/core_binary.h"
#include "core/core_fixture.h"
#include "integration/process_scan.h"
#include "platform/elevation.h"
#include "platform/system_proxy.h"
#include "service/pipe_client.h"
#include "support/cli_driver.h"
#include "support/desktop_proxy.h"
#include "support/private_env.h"
#include "system/service_control.h"
#include "utils/process.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

json request(long id, const std::string& command, const json& args = json::object()) {
  return {{"id", id}, {"cmd", command}, {"args", args}};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string gsettings(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"gsettings"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run(argv, 10s);
  return ran && ran->status.success() ? ran->out : "<failed>";
}
std::string gnome(const std::string& schema, const std::string& key) { return gsettings({"get", schema, key}); }

const json kCompanyStore = {{"flags", {"PROXY_TYPE_DIRECT", "PROXY_TYPE_PROXY"}},
                            {"proxy_server", "corp-proxy.example:3128"},
                            {"proxy_bypass", "corp.local"}};

// One private home with a runtime.yaml for the stand-in core on free ports.
struct Home {
  Home() {
    fs::create_directories(env.app_dir());
    ::chmod(env.app_dir().c_str(), 0700);
    std::ofstream(env.app_dir() / "runtime.yaml") << core::test_support::subscription(test::closed_loopback_port());
  }
  test::PrivateEnv env;
};

class SystemProxyRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    env().set(platform::kProxyStoreVariable, store.string());
    env().set(platform::kProxyDesktopsVariable, "gnome");
    env().set("GSETTINGS_BACKEND", "keyfile");
  }
  test::PrivateEnv& env() { return home.env; }
  void write_store(const json& doc) { std::ofstream(store) << doc.dump(2); }
  json read_store() { return json::parse(read_text(store)); }

  // A session that started the core and pointed the desktop at it.
  void connect(test::CliSession& cli) {
    cli.send(request(1, "start_core"));
    const auto started = cli.reply(1, 60s);
    ASSERT_EQ(started["ok"], true) << started << cli.err();
    cli.send(request(2, "enable_system_proxy"));
    const auto enabled = cli.reply(2);
    ASSERT_EQ(enabled["ok"], true) << enabled;
  }

  static bool set_company_proxy() {
    if (gnome("org.gnome.system.proxy", "mode") == "<failed>") return false;
    gsettings({"set", "org.gnome.system.proxy.http", "host", "corp-proxy.example"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "3128"});
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['corp.local']"});
    gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    return gnome("org.gnome.system.proxy", "mode") == "'manual'";
  }

  Home home;
  fs::path store = env().root() / "proxy-store.json";
};

TEST_F(SystemProxyRoad, AnExceptionAddedWhileConnectedIsKeptAndTheDesktopGoesBack) {
  ASSERT_TRUE(set_company_proxy()) << test::missing_desktop_tools();
  for (const bool by_disconnect : {true, false}) {
    const std::string road = by_disconnect ? "disconnect" : "quit";
    write_store(kCompanyStore);
    test::CliSession cli(env().variables());
    connect(cli);
    ASSERT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
    std::string hosts = gnome("org.gnome.system.proxy", "ignore-hosts");
    ASSERT_TRUE(hosts.ends_with("]")) << hosts;
    hosts.insert(hosts.size() - 1, ", 'intranet.example'");
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", hosts});
    json doc = read_store();
    doc["proxy_bypass"] = doc["proxy_bypass"].get<std::string>() + ";intranet.example";
    write_store(doc);
    if (by_disconnect) {
      cli.send(request(3, "disable_system_proxy"));
      EXPECT_EQ(cli.reply(3)["ok"], true) << road;
    }
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'") << road;
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'corp-proxy.example'") << road;
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "port"), "3128") << road;
    // The user's own exceptions with the one they added, not the client's list.
    EXPECT_EQ(gnome("org.gnome.system.proxy", "ignore-hosts"), "['corp.local', 'intranet.example']") << road;
    const json after = read_store();
    EXPECT_EQ(after["flags"], kCompanyStore["flags"]) << road;
    EXPECT_EQ(after["proxy_server"], kCompanyStore["proxy_server"]) << road;
    EXPECT_EQ(after["proxy_bypass"], "corp.local;intranet.example") << road;
    // Back to the user's list for the next round.
    gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['corp.local']"});
  }
}

// GNOME's settings keep nothing here, so its write fails after the file store took the client's proxy.
TEST_F(SystemProxyRoad, ABackEndThatRefusesAfterAnotherTookTheProxyLeavesNoneOnIt) {
  env().set("GSETTINGS_BACKEND", "memory");
  ASSERT_NE(gnome("org.gnome.system.proxy", "mode"), "<failed>") << test::missing_desktop_tools();
  write_store(kCompanyStore);
  test::CliSession cli(env().variables());
  cli.send(request(1, "start_core"));
  ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
  cli.send(request(2, "enable_system_proxy"));
  const auto enabled = cli.reply(2);
  EXPECT_EQ(enabled["ok"], false) << enabled;
  EXPECT_EQ(read_store(), kCompanyStore) << "before exit";
  cli.send(request(3, "disable_system_proxy"));
  EXPECT_EQ(cli.reply(3)["ok"], true);
  EXPECT_EQ(cli.finish(), 0);
  EXPECT_EQ(read_store(), kCompanyStore) << "after exit";
}

// A client killed while the second back end is being written: the record stored before the first write
// lets the next start put the first one back.
TEST_F(SystemProxyRoad, AClientKilledBetweenTwoWritesLeavesItsRecord) {
  ASSERT_TRUE(set_company_proxy()) << test::missing_desktop_tools();
  write_store(kCompanyStore);
  // A gsettings that reads as the real one and hangs on its first write.
  const fs::path tools = env().root() / "tools";
  fs::create_directories(tools);
  const fs::path marker = env().root() / "writing";
  auto real = run({"sh", "-c", "command -v gsettings"}, 5s);
  ASSERT_TRUE(real && real->status.success());
  std::ofstream(tools / "gsettings") << "#!/bin/sh\nif [ \"$1\" = set ]; then : > '" << marker.string()
                                     << "'; exec sleep 60; fi\nexec '" << real->out << "' \"$@\"\n";
  fs::permissions(tools / "gsettings", fs::perms(0755));
  {
    auto variables = env().variables();
    variables.emplace_back("PATH", tools.string() + ":" + std::getenv("PATH"));
    test::CliSession cli(variables);
    cli.send(request(1, "start_core"));
    ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
    cli.send(request(2, "enable_system_proxy"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 30s));
    EXPECT_EQ(read_store()["proxy_server"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
    cli.kill();
  }
  test::CliSession next(env().variables());
  next.send(request(1, "get_version"));
  ASSERT_TRUE(next.reply(1, 30s).is_object());
  EXPECT_EQ(read_store(), kCompanyStore);
  EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'corp-proxy.example'");
  EXPECT_EQ(next.finish(), 0);
}

// Two copies with their own homes and ports on one desktop, quitting in the order they started: the second
// found the first one's proxy as the original, which has ended by the time it quits.
TEST_F(SystemProxyRoad, TwoCopiesQuittingInTheOrderTheyStartedLeaveNoDeadPort) {
  env().set(platform::kProxyDesktopsVariable, "none");
  write_store(kCompanyStore);
  Home second;
  // The second home's variables for its own session; the store stays shared.
  test::CliSession first_cli(home.env.variables());
  connect(first_cli);
  const std::string first_proxy = read_store()["proxy_server"];
  test::CliSession second_cli(second.env.variables());
  connect(second_cli);
  const std::string second_proxy = read_store()["proxy_server"];
  ASSERT_NE(first_proxy, second_proxy);
  EXPECT_EQ(first_cli.finish(), 0);
  EXPECT_EQ(read_store()["proxy_server"], second_proxy) << "the second copy still runs on it";
  EXPECT_EQ(second_cli.finish(), 0);
  const json after = read_store();
  const bool direct = after["flags"] == json::parse(R"(["PROXY_TYPE_DIRECT"])");
  EXPECT_TRUE(direct || after == kCompanyStore) << after;
  EXPECT_TRUE(direct || after["proxy_server"] != first_proxy) << after;
}

// Direct before connecting; while connected the user sets an HTTP proxy of their own in GNOME's manual form and
// in KDE. However the client lets go (disconnect, quit, killed and started again), their proxy stays on.
TEST_F(SystemProxyRoad, AProxyTheUserSetWhileConnectedStaysOn) {
  env().set(platform::kProxyDesktopsVariable, "gnome,kde");
  ASSERT_EQ(test::missing_desktop_tools(), "");
  for (const char* road : {"disconnect", "quit", "kill and start again"}) {
    const std::string own = std::string("own-proxy-") + std::to_string(road[0]) + ".example";
    ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy", "mode", "none"));
    ASSERT_TRUE(test::kde_user_set("ProxyType", "0"));
    write_store(kCompanyStore);
    {
      test::CliSession cli(env().variables());
      connect(cli);
      ASSERT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'") << road;
      ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy.http", "host", own));
      ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy.http", "port", "8080"));
      ASSERT_TRUE(test::kde_user_set("httpProxy", "http://" + own + " 8080"));
      if (std::string(road) == "disconnect") {
        cli.send(request(3, "disable_system_proxy"));
        EXPECT_EQ(cli.reply(3)["ok"], true) << road;
      }
      if (std::string(road) == "kill and start again") {
        cli.kill();
      } else {
        EXPECT_EQ(cli.finish(), 0) << road;
      }
    }
    if (std::string(road) == "kill and start again") {
      test::CliSession next(env().variables());
      next.send(request(1, "get_version"));
      ASSERT_TRUE(next.reply(1, 30s).is_object());
      EXPECT_EQ(next.finish(), 0);
    }
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'") << road;
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'" + own + "'") << road;
    EXPECT_EQ(gnome("org.gnome.system.proxy.https", "host"), "''") << road;
    EXPECT_EQ(test::kde_user_get("ProxyType"), "1") << road;
    EXPECT_EQ(test::kde_user_get("httpProxy"), "http://" + own + " 8080") << road;
    EXPECT_EQ(test::kde_user_get("socksProxy"), "") << road;
    EXPECT_EQ(read_store(), kCompanyStore) << road;
  }
}

// GNOME takes the host and refuses the port: the company proxy comes back whole, and a quit keeps it.
TEST_F(SystemProxyRoad, ARefusedPortWriteLeavesTheCompanyProxyWhole) {
  ASSERT_TRUE(set_company_proxy()) << test::missing_desktop_tools();
  write_store(kCompanyStore);
  test::RefusingDesktopTools tools(env().root() / "tools");
  tools.refuse_write("gsettings", 2);  // http.host, then http.port
  auto variables = env().variables();
  variables.emplace_back("PATH", tools.folder().string() + ":" + std::getenv("PATH"));
  test::CliSession cli(variables);
  cli.send(request(1, "start_core"));
  ASSERT_EQ(cli.reply(1, 60s)["ok"], true) << cli.err();
  cli.send(request(2, "enable_system_proxy"));
  const auto enabled = cli.reply(2);
  EXPECT_EQ(enabled["ok"], false) << enabled;
  EXPECT_EQ(enabled["error"], "Failed to set system proxy: system call failed") << enabled;
  ASSERT_TRUE(tools.refused("gsettings", "write"));
  for (const char* when : {"after the failed connect", "after quit"}) {
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'corp-proxy.example'") << when;
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "port"), "3128") << when;
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'") << when;
    EXPECT_EQ(read_store(), kCompanyStore) << when;
    if (std::string(when) == "after the failed connect") {
      EXPECT_EQ(cli.finish(), 0);
    }
  }
}

// The prompts of this test's own installation: other tests beside this one may have theirs up.
std::vector<pid_t> prompts_of(const fs::path& program, const fs::path& install) {
  return test::processes_running(program, install.string());
}

// Whether the relay that runs `prompt` has settled into waiting for it. Until then coreutils' `timeout` (9.1) has
// forked without blocking the signals it passes on: a death signal that lands there ends it alone and leaves the
// prompt up, a window of one scheduling slice that only a kill timed to the prompt's first instant can hit.
bool relay_waits(pid_t prompt) {
  // Read as plain files: a process that ends meanwhile fails a read, which a stream would throw for.
  auto first_line = [](const std::string& path) {
    char buffer[1024] = {};
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return std::string();
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    return read ? std::string(buffer) : std::string();
  };
  const std::string stat = first_line("/proc/" + std::to_string(prompt) + "/stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream rest(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent > 1 && first_line("/proc/" + std::to_string(parent) + "/wchan") == "sigsuspend";
}

TEST_F(SystemProxyRoad, AClientKilledWhileTheElevationPromptIsUpLeavesTunOffAndNoPrompt) {
  std::ofstream(env().app_dir() / "sub.yaml") << core::test_support::subscription(test::closed_loopback_port());
  const fs::path standin = fs::canonical(test::bin_path("pkexec"));
  const fs::path elevations = env().root() / "elevations.txt";
  const fs::path units = env().root() / "units";
  fs::create_directories(units);
  // A private installation with the helper program, so the switch gets as far as its prompt.
  const fs::path install = env().root() / "opt";
  fs::create_directories(install);
  fs::copy_file(test::bin_path("Tessavorn-service"), install / "Tessavorn-service");
  fs::copy_file(fs::path(std::getenv("TV_STANDIN_DIR")) / "mihomo", install / "mihomo");
  const auto before = prompts_of(standin, install);
  auto variables = env().variables();
  variables.insert(variables.end(), {{platform::kElevationProgramVariable, standin.string()},
                                     {platform::kElevationLevelVariable, "unprivileged"},
                                     {"TESSAVORN_PKEXEC_MODE", "hang"},
                                     {"TESSAVORN_PKEXEC_LOG", elevations.string()},
                                     {system::kSystemctlVariable,
                                      (fs::path(std::getenv("TV_STANDIN_DIR")) / "systemctl").string()},
                                     {"TESSAVORN_UNIT_DIR", units.string()},
                                     {service::kSocketVariable, (env().root() / "service.sock").string()},
                                     {core::kTestCoreFolderVariable, install.string()}});
  {
    test::CliSession cli(variables);
    cli.send(request(1, "toggle_tun_mode", {{"enable", true}}));
    std::vector<pid_t> prompts;
    ASSERT_TRUE(wait_until([&] {
      prompts = prompts_of(standin, install);
      return prompts.size() > before.size() && std::all_of(prompts.begin(), prompts.end(), relay_waits);
    }, 30s)) << read_text(elevations) << cli.reply(1, 1s) << cli.err();
    cli.kill();
  }
  EXPECT_TRUE(wait_until([&] { return prompts_of(standin, install).size() <= before.size(); }, 5s))
      << "the prompt outlived its client";
  const std::string settings = read_text(env().app_dir() / "settings.yaml");
  EXPECT_EQ(settings.find("enable: true"), std::string::npos) << settings;
}

}  // namespace
}  // namespace tv
