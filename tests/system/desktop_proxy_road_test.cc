// Random sequences of what happens to the desktop proxy: the client connects, disconnects, quits, its core dies,
// it crashes and the next start recovers; the user edits any key of any back end; a back end refuses a write or a
// read. The back ends are real: gsettings on its keyfile back end, KDE's own tools on a private config folder and
// the file store. After every step nothing may point at the client's address unless the client holds the
// desktop; after every end each back end holds exactly what the user would have.
//
// TV_PROXY_ROAD_SEED and TV_PROXY_ROAD_STEPS run one sequence of one's choosing (a failing run prints both).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/core_manager.h"
#include "core/core_record.h"
#include "state/app_data.h"
#include "support/desktop_proxy.h"
#include "support/held_port.h"
#include "support/http_test_server.h"
#include "support/pretend_core.h"
#include "support/private_env.h"
#include "system/proxy_keys.h"
#include "system/system_proxy.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::KeyRole;
using platform::ProxyBackend;

// The client's core as the desktop meets it: a listener, and a controller that names it as the mixed port.
class StandInCore {
 public:
  StandInCore() {
    controller_.server().Get("/configs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"mixed-port", port_.load()}, {"mode", "rule"}}.dump(), "application/json");
    });
    controller_.start();
    core::core_manager().set_api("http://127.0.0.1:" + std::to_string(controller_.port()), std::nullopt);
  }
  ~StandInCore() {
    core::core_manager().set_api("http://127.0.0.1:" + std::to_string(nowhere_.port()), std::nullopt);
  }
  // Recorded as the running core too: the desktop is pointed only at the running core's own listener.
  void start() {
    listener_ = std::make_unique<test::HeldPort>();
    port_ = listener_->port();
    ports_.insert(port_);
    test::pretend_core_listens_on(static_cast<std::uint16_t>(port_.load()));
  }
  void stop() {
    core::core_manager().note_service_stopped();
    listener_.reset();
  }
  bool up() const { return listener_ != nullptr; }
  int port() const { return port_; }
  // Every port the client's core ever listened on.
  const std::set<int>& ports() const { return ports_; }

 private:
  test::HttpTestServer controller_;
  test::HeldPort nowhere_{test::HeldPort::Dead};
  std::unique_ptr<test::HeldPort> listener_;
  std::atomic<int> port_{0};
  std::set<int> ports_;
};

// What the user has on one back end, key by key, and what they did since the client last wrote it.
struct Intent {
  json keys;
  json at_enable;  // `keys` when the client last wrote the back end
  bool switch_set = false;
  bool proxy_set = false;
  bool own_proxy = false;  // a proxy of their own set while the client held the back end, under any switch
  // Keys an end that failed put back (or found the user's) while the back end stays held: the record names what
  // they hold now as written, so a value the user sets there is theirs, whatever the client would write.
  std::set<std::string> released;
  // Once the client lets go, the keys are all the user's.
  void let_go() {
    switch_set = proxy_set = own_proxy = false;
    released.clear();
  }
};

const platform::SnapshotKey* role_key(const ProxyBackend& backend, KeyRole role) {
  static thread_local std::vector<platform::SnapshotKey> keys;
  keys = backend.snapshot_keys();
  for (const auto& key : keys) {
    if (key.role == role) return &key;
  }
  return nullptr;
}

class DesktopProxyRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::missing_desktop_tools(), "");
    env.set("GSETTINGS_BACKEND", "keyfile");
    core::core_manager().reset_for_tests();
    (void)state::app_data_store().update([](state::EncryptedAppData& data) {
      data.state.modifications.clear();
      data.state.metadata.erase(core::kCoreProcessKey);
    });
    observers.push_back(platform::file_proxy_backend(store));
    observers.push_back(platform::gnome_proxy_backend("gsettings"));
    observers.push_back(platform::kde_proxy_backend("kwriteconfig5", "kreadconfig5"));
  }
  void TearDown() override { core::core_manager().reset_for_tests(); }

  // The client's back ends, through the refusing tools.
  ProxyBackends client_backends() {
    return [this] {
      ProxyBackendList list;
      list.push_back(platform::file_proxy_backend(store));
      list.push_back(platform::gnome_proxy_backend(tools.gsettings()));
      list.push_back(platform::kde_proxy_backend(tools.kwriteconfig(), tools.kreadconfig()));
      return list;
    };
  }
  static const char* tool_of(std::size_t backend) { return backend == 1 ? "gsettings" : "kde"; }

  json now(std::size_t b) {
    auto value = observers[b]->read();
    return value ? *value : json();
  }

  // What the client writes, for the client's current port.
  json written(std::size_t b) const {
    return *observers[b]->planned(client_setting({"127.0.0.1", static_cast<std::uint16_t>(core.port())}));
  }
  json on_value(std::size_t b) const {
    return written(b)[role_key(*observers[b], KeyRole::Switch)->name];
  }

  // The user's view after an end: a proxy of their own set while the client held the back end keeps it on.
  json resolved(std::size_t b) const {
    json out = intent[b].keys;
    if (intent[b].proxy_set && !intent[b].switch_set) out[role_key(*observers[b], KeyRole::Switch)->name] = on_value(b);
    return out;
  }
  void fold(std::size_t b) {
    intent[b].keys = resolved(b);
    intent[b].let_go();
  }
  void fold() {
    for (std::size_t b = 0; b < intent.size(); ++b) fold(b);
  }

  std::string fresh_host() { return "user-" + std::to_string(++fresh) + ".example"; }
  int fresh_port() { return 20000 + (++fresh); }

  // Sets one key through the user's own tool.
  void user_set(std::size_t b, const std::string& key, const json& value) {
    if (b == 0) {
      auto doc = test::read_store_file(store);
      doc[key] = value;
      test::write_store_file(store, doc);
    } else if (b == 1) {
      const auto dot = key.find('.');
      const std::string schema = dot == std::string::npos ? "org.gnome.system.proxy" : "org.gnome.system.proxy." + key.substr(0, dot);
      ASSERT_TRUE(test::gnome_user_set(schema, dot == std::string::npos ? key : key.substr(dot + 1), value.get<std::string>()));
    } else {
      ASSERT_TRUE(test::kde_user_set(key, value.get<std::string>()));
    }
  }

  // The keys the user had before the client ever ran.
  void users_first_desktop() {
    const std::string corp = "corp-" + std::to_string(rng() % 100) + ".example";
    const char* flags[][2] = {{platform::kFlagDirect, nullptr}, {platform::kFlagDirect, platform::kFlagProxy}};
    json f = json::array();
    for (const char* flag : flags[rng() % 2]) {
      if (flag != nullptr) f.push_back(flag);
    }
    test::write_store_file(store, {{"flags", f}, {"proxy_server", corp + ":3128"}, {"proxy_bypass", "corp.local"}});
    const char* modes[] = {"none", "manual", "auto"};
    ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy.http", "host", corp));
    ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy.http", "port", "3128"));
    ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy", "ignore-hosts", "['corp.local', '*.intra.example']"));
    ASSERT_TRUE(test::gnome_user_set("org.gnome.system.proxy", "mode", modes[rng() % 3]));
    ASSERT_TRUE(test::kde_user_set("httpProxy", "http://" + corp + " 3128"));
    ASSERT_TRUE(test::kde_user_set("NoProxyFor", "corp.local,.intra.example"));
    ASSERT_TRUE(test::kde_user_set("ReversedException", rng() % 4 == 0 ? "true" : "false"));
    ASSERT_TRUE(test::kde_user_set("ProxyType", std::to_string(rng() % 5)));
    intent.assign(observers.size(), {});
    for (std::size_t b = 0; b < observers.size(); ++b) intent[b].keys = now(b);
  }

  // Whether the client may still hold keys of back end `b`: connected, or after an end that failed on it. An end
  // that put a back end back lets go of it even where it failed on another.
  bool holds(std::size_t b) const {
    if (!holding) return false;
    if (!partial) return true;
    const auto record = open_proxy_record();
    if (!record || !record->original_value) return false;
    const auto original = json::parse(*record->original_value, nullptr, false);
    return original.is_object() && original.contains(observers[b]->name());
  }

  // A value the user sets is the client's where it is what the client wrote there: nothing tells them apart.
  bool clients_value(std::size_t b, const std::string& key, const json& value) const {
    return holds(b) && !intent[b].released.contains(key) && written(b)[key] == value;
  }
  void note_user_value(std::size_t b, const char* key, const json& value) {
    if (clients_value(b, key, value)) {
      intent[b].keys[key] = intent[b].at_enable[key];
    } else {
      intent[b].keys[key] = value;
    }
  }

  void user_edit() {
    const std::size_t b = rng() % observers.size();
    const ProxyBackend& backend = *observers[b];
    const json current = now(b);
    ASSERT_TRUE(current.is_object()) << "the user cannot read " << backend.name();
    const auto keys = backend.snapshot_keys();
    switch (rng() % 4) {
      case 0: {  // a proxy of their own
        std::map<std::string, std::vector<std::string>> by_group;
        for (const auto& key : keys) {
          if (key.role != KeyRole::Value || std::string(key.name) == "ReversedException") continue;
          by_group[key.group != nullptr ? key.group : key.name].push_back(key.name);
        }
        std::vector<std::vector<std::string>> groups;
        for (auto& [name, members] : by_group) groups.push_back(members);
        const auto& group = groups[rng() % groups.size()];
        const std::string host = fresh_host();
        const int port = fresh_port();
        if (b == 0) {
          user_set(b, group[0], host + ":" + std::to_string(port));
        } else if (b == 2) {
          user_set(b, group[0], std::string(group[0] == "socksProxy" ? "socks://" : "http://") + host + " " + std::to_string(port));
        } else if (current[group[1]] != "0" && rng() % 2 == 0) {
          user_set(b, group[0], host);  // the host alone, keeping the port
        } else {
          user_set(b, group[0], host);
          user_set(b, group[1], std::to_string(port));
        }
        const json after = now(b);
        for (const auto& key : group) intent[b].keys[key] = after[key];
        // Set under the client's switch, it is to work once the client lets go; under their own, it is theirs.
        const char* toggle = role_key(backend, KeyRole::Switch)->name;
        if (holds(b)) intent[b].own_proxy = true;
        if (clients_value(b, toggle, current[toggle])) intent[b].proxy_set = true;
        log << "user sets a proxy of their own in " << backend.name() << " " << group[0] << "\n";
        return;
      }
      case 1: {  // the switch
        const char* name = role_key(backend, KeyRole::Switch)->name;
        json value;
        if (b == 0) {
          value = rng() % 2 ? json{platform::kFlagDirect} : json{platform::kFlagDirect, platform::kFlagProxy};
        } else if (b == 1) {
          const char* modes[] = {"'none'", "'manual'", "'auto'"};
          value = modes[rng() % 3];
        } else {
          value = std::to_string(rng() % 5);
        }
        user_set(b, name, value);
        if (holds(b) && !clients_value(b, name, value)) intent[b].switch_set = true;
        // Switched to the client's own value beside a proxy of their own: nothing tells it from setting that
        // proxy under the client's switch.
        if (clients_value(b, name, value)) {
          intent[b].switch_set = false;
          if (intent[b].own_proxy) intent[b].proxy_set = true;
        }
        note_user_value(b, name, value);
        log << "user sets " << backend.name() << " " << name << " to " << value.dump() << "\n";
        return;
      }
      case 2: {  // an exception added or removed
        const char* name = role_key(backend, KeyRole::List)->name;
        auto entries = backend.list_entries(name, current[name]);
        auto wanted = backend.list_entries(name, intent[b].keys[name]);
        if (rng() % 3 == 0 && !entries.empty()) {
          const std::string gone = entries[rng() % entries.size()];
          std::erase(entries, gone);
          std::erase(wanted, gone);
          log << "user removes " << gone << " from " << backend.name() << " " << name << "\n";
        } else {
          const std::string added = fresh_host();
          entries.push_back(added);
          wanted.push_back(added);
          log << "user adds " << added << " to " << backend.name() << " " << name << "\n";
        }
        user_set(b, name, backend.list_value(name, entries));
        intent[b].keys[name] = backend.list_value(name, wanted);
        if (wanted == backend.list_entries(name, intent[b].at_enable[name]) && holds(b)) {
          intent[b].keys[name] = intent[b].at_enable[name];
        }
        return;
      }
      default: {  // KDE's reversed list, or another exception edit elsewhere
        if (b != 2) return user_edit();
        const json value = rng() % 2 ? "true" : "false";
        user_set(b, "ReversedException", value);
        note_user_value(b, "ReversedException", value);
        log << "user sets KDE ReversedException to " << value << "\n";
        return;
      }
    }
  }

  // Nothing points at the client's core unless the client holds the desktop: connected to the listener that is
  // up, or after an end that failed and said so.
  void check_nothing_on_the_client() {
    for (std::size_t b = 0; b < observers.size(); ++b) {
      const json current = now(b);
      for (const auto& proxy : observers[b]->proxies(current)) {
        if (!proxy.host.starts_with("127.") || !core.ports().contains(proxy.port)) continue;
        const bool allowed = holds(b) && (partial || (connected && core.up() && proxy.port == core.port()));
        ASSERT_TRUE(allowed) << observers[b]->name() << " points at the client's port " << proxy.port
                             << " (connected " << connected << ", core up " << core.up() << ")\n"
                             << current.dump() << "\n" << history();
      }
    }
    ASSERT_EQ(open_proxy_record().has_value(), holding) << history();
  }

  // After an end: every back end as the user would have it, exactly.
  void check_the_users_desktop() {
    for (std::size_t b = 0; b < observers.size(); ++b) {
      ASSERT_EQ(now(b), resolved(b)) << observers[b]->name() << "\n" << history();
    }
    fold();
  }

  std::string history() const {
    return "seed " + std::to_string(seed) + ", steps so far:\n" + log.str() +
           "replay: TV_PROXY_ROAD_SEED=" + std::to_string(seed) + " TV_PROXY_ROAD_STEPS=" + std::to_string(steps);
  }

  // An end that put the desktop back (or found nothing to) closes the record; one that failed leaves it open.
  void ended(const std::set<std::size_t>& read_refused) {
    connected = false;
    const bool open = open_proxy_record().has_value();
    if (open) partial = true;
    // A restore that could not read what a back end holds put back what the record names as the user's (as at
    // the last connect, or at the last end that failed on it), even where the end failed on another back end.
    // Refused part of the way as well, it leaves that back end's record as it was: see `reached`.
    std::set<std::size_t> as_recorded;
    for (const std::size_t b : read_refused) {
      if (open && holds(b)) {
        reached(b);
        as_recorded.insert(b);
        continue;
      }
      intent[b].keys = intent[b].at_enable;
      intent[b].let_go();
    }
    if (open) {
      log << "  (the end failed and left the record open)\n";
      // A back end it did put back (or an earlier one did) is as the user would have it already. One it put back
      // part of the way is to end as the user would have had it now, and is put back whole to that where it
      // cannot be read.
      for (std::size_t b = 0; b < observers.size(); ++b) {
        const bool held = holds(b);
        if (!held) {
          ASSERT_EQ(now(b), resolved(b)) << observers[b]->name() << " was put back by the failed end\n" << history();
        }
        if (as_recorded.contains(b)) continue;
        if (held) {
          const json current = now(b);
          for (const auto& key : observers[b]->snapshot_keys()) {
            if (current.value(key.name, json()) != written(b).value(key.name, json())) intent[b].released.insert(key.name);
          }
        }
        const auto released = std::move(intent[b].released);
        fold(b);
        if (held) {
          intent[b].at_enable = intent[b].keys;
          intent[b].released = released;
        }
      }
      return;
    }
    holding = partial = false;
    check_the_users_desktop();
  }

  // An unreadable back end whose whole restore was refused part of the way: each key the restore reached holds
  // the record's original now. The others, and what the user set there while the client held it, are for a later
  // end to read and merge, as if this end had not been.
  void reached(std::size_t b) {
    const json current = now(b);
    Intent& i = intent[b];
    bool users_proxy_left = false;
    for (const auto& key : observers[b]->snapshot_keys()) {
      const json original = i.at_enable.value(key.name, json());
      if (current.value(key.name, json()) == original) {
        i.keys[key.name] = original;
      } else if (key.role == KeyRole::Value && i.keys.value(key.name, json()) != original &&
                 current.value(key.name, json()) == i.keys.value(key.name, json())) {
        users_proxy_left = true;
      }
    }
    if (!users_proxy_left) i.proxy_set = i.own_proxy = false;
  }

  void step() {
    const int roll = static_cast<int>(rng() % 100);
    std::set<std::size_t> read_refused;
    // A read refusal is armed for the end it is meant for. One refused read is asked again, so only a back end
    // that refuses every read is put back whole.
    if (roll >= 96 && holding) {
      const std::size_t b = 1 + rng() % 2;
      if (rng() % 2 == 0) {
        tools.refuse_read(tool_of(b), 1);
        log << "the next read of " << observers[b]->name() << " is refused\n";
      } else {
        tools.refuse_every_read(tool_of(b));
        // Only a back end the client still holds is read by the end.
        if (holds(b)) read_refused.insert(b);
        log << "every read of " << observers[b]->name() << " is refused\n";
      }
      return end_step(read_refused);
    }
    if (roll < 24) {
      if (!core.up()) core.start();
      log << "connect (core on " << core.port() << ")\n";
      auto enabled = enable_system_proxy(client_backends());
      if (enabled) {
        fold();
        for (auto& i : intent) i.at_enable = i.keys;  // `fold` let every key go
        holding = connected = true;
        partial = false;
      } else {
        log << "  connect failed: " << enabled.error().display() << "\n";
        // Past its reads, the enable recorded what the user had before it wrote; its rollback ends it.
        if (enabled.error().display().find("cannot read") == std::string::npos) {
          fold();
          for (auto& i : intent) i.at_enable = i.keys;
          holding = true;
          ended({});
        }
      }
    } else if (roll < 62) {
      user_edit();
    } else if (roll < 72) {
      const bool writes_of_gnome = rng() % 2 == 0;
      const int nth = 1 + static_cast<int>(rng() % 10);
      tools.refuse_write(writes_of_gnome ? "gsettings" : "kde", nth);
      log << "the " << nth << "th write from now of " << (writes_of_gnome ? "GNOME" : "KDE") << " is refused\n";
    } else {
      end_step({});
    }
  }

  void end_step(const std::set<std::size_t>& read_refused) {
    switch (rng() % 4) {
      case 0: {
        log << "disconnect\n";
        auto disabled = disable_system_proxy(client_backends());
        if (!disabled) log << "  disconnect failed: " << disabled.error().display() << "\n";
        // Every failure reaches the reply: an open record is never answered ok.
        if (open_proxy_record()) {
          ASSERT_FALSE(disabled.ok()) << history();
        }
        break;
      }
      case 1:
        log << "quit\n";
        restore_system_proxy_on_exit(client_backends());
        core.stop();
        break;
      case 2:
        log << "the core ends by itself\n";
        core.stop();
        restore_system_proxy_on_exit(client_backends());
        break;
      default:
        log << "the client is killed; the next start recovers\n";
        core.stop();
        recover_system_proxy_at_start(client_backends());
        break;
    }
    tools.refuse_nothing();
    ended(read_refused);
  }

  void run_sequence(unsigned seed_value, int step_count) {
    seed = seed_value;
    steps = step_count;
    rng.seed(seed);
    users_first_desktop();
    for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
      step();
      if (HasFatalFailure()) return;
      check_nothing_on_the_client();
    }
    if (HasFatalFailure()) return;
    // However it went, the last end leaves the user's desktop.
    log << "quit at the end\n";
    tools.refuse_nothing();
    restore_system_proxy_on_exit(client_backends());
    core.stop();
    connected = false;
    ASSERT_FALSE(open_proxy_record().has_value()) << history();
    holding = partial = false;
    check_the_users_desktop();
  }

  test::PrivateEnv env;
  fs::path store = env.root() / "proxy-store.json";
  test::RefusingDesktopTools tools{env.root() / "tools"};
  std::vector<std::unique_ptr<ProxyBackend>> observers;
  StandInCore core;
  std::vector<Intent> intent;
  std::mt19937 rng;
  unsigned seed = 0;
  int steps = 0;
  int fresh = 0;
  bool holding = false;    // the record is open: the client may hold keys of the desktop
  bool connected = false;  // the last enable succeeded and nothing ended since
  bool partial = false;    // an end failed half-way
  std::ostringstream log;
};

// An end refused at GNOME's switch, the last key it writes, has put GNOME's other keys back already and KDE back
// whole. An exception the user then removes, on either, stays removed when a later end (or a connect and its end)
// puts the rest back.
TEST_F(DesktopProxyRoad, AnExceptionRemovedAfterAHalfDoneEndStaysRemoved) {
  const std::string schema = "org.gnome.system.proxy";
  struct Case {
    const char* name;
    bool on_kde;
    bool connect_again;
  };
  for (const Case& c : {Case{"GNOME, half put back", false, false}, Case{"KDE, put back whole", true, false},
                        Case{"GNOME, then a connect", false, true}}) {
    SCOPED_TRACE(c.name);
    (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.state.modifications.clear(); });
    ASSERT_NO_FATAL_FAILURE(users_first_desktop());
    core.start();
    ASSERT_TRUE(test::gnome_user_set(schema, "ignore-hosts", "['corp.local', 'intranet.example']"));
    ASSERT_TRUE(test::gnome_user_set(schema, "mode", "'none'"));
    ASSERT_TRUE(test::kde_user_set("NoProxyFor", "corp.local,intranet.example"));
    ASSERT_TRUE(test::kde_user_set("ProxyType", "0"));
    auto enabled = enable_system_proxy(client_backends());
    ASSERT_TRUE(enabled.ok()) << enabled.error().display();
    tools.refuse_write("gsettings", 8);
    EXPECT_FALSE(disable_system_proxy(client_backends()).ok());
    tools.refuse_nothing();
    ASSERT_EQ(test::gnome_user_get(schema, "ignore-hosts"), "['corp.local', 'intranet.example']");
    ASSERT_EQ(test::gnome_user_get(schema, "mode"), "'manual'");
    ASSERT_EQ(test::kde_user_get("NoProxyFor"), "corp.local,intranet.example");

    if (c.on_kde) {
      ASSERT_TRUE(test::kde_user_set("NoProxyFor", "corp.local"));
    } else {
      ASSERT_TRUE(test::gnome_user_set(schema, "ignore-hosts", "['corp.local']"));
    }
    if (c.connect_again) {
      enabled = enable_system_proxy(client_backends());
      ASSERT_TRUE(enabled.ok()) << enabled.error().display();
    }
    ASSERT_TRUE(disable_system_proxy(client_backends()).ok());
    EXPECT_EQ(test::gnome_user_get(schema, "ignore-hosts"), c.on_kde ? "['corp.local', 'intranet.example']" : "['corp.local']");
    EXPECT_EQ(test::kde_user_get("NoProxyFor"), c.on_kde ? "corp.local" : "corp.local,intranet.example");
    EXPECT_EQ(test::gnome_user_get(schema, "mode"), "'none'");
    EXPECT_EQ(test::kde_user_get("ProxyType"), "0");
    EXPECT_FALSE(open_proxy_record().has_value());
  }
}

// The user switches the proxy off while connected, and the end is refused at its first write, so the switch, left
// as they set it, is theirs while the rest is still the client's. They then switch it to what the client writes
// there ('manual', KDE's 1): that is their own switch, kept by the next end, by a connect and its end, and by a
// connect that fails and rolls back.
TEST_F(DesktopProxyRoad, ASwitchTheUserSetsAfterAHalfDoneEndStaysTheirs) {
  const std::string schema = "org.gnome.system.proxy";
  enum class Then { Disconnect, ConnectAndDisconnect, FailedConnect };
  struct Case {
    const char* name;
    bool on_kde;
    Then then;
  };
  for (const Case& c : {Case{"GNOME, an end", false, Then::Disconnect},
                        Case{"GNOME, a connect and an end", false, Then::ConnectAndDisconnect},
                        Case{"GNOME, a connect that fails", false, Then::FailedConnect},
                        Case{"KDE, an end", true, Then::Disconnect},
                        Case{"KDE, a connect that fails", true, Then::FailedConnect}}) {
    SCOPED_TRACE(c.name);
    (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.state.modifications.clear(); });
    ASSERT_NO_FATAL_FAILURE(users_first_desktop());
    ASSERT_TRUE(test::gnome_user_set(schema, "mode", "'none'"));
    ASSERT_TRUE(test::kde_user_set("ProxyType", "0"));
    core.start();
    auto enabled = enable_system_proxy(client_backends());
    ASSERT_TRUE(enabled.ok()) << enabled.error().display();
    const auto switch_off = [&] {
      return c.on_kde ? test::kde_user_set("ProxyType", "0") : test::gnome_user_set(schema, "mode", "'none'");
    };
    const auto switch_on = [&] {
      return c.on_kde ? test::kde_user_set("ProxyType", "1") : test::gnome_user_set(schema, "mode", "'manual'");
    };
    const auto the_switch = [&] { return c.on_kde ? test::kde_user_get("ProxyType") : test::gnome_user_get(schema, "mode"); };
    ASSERT_TRUE(switch_off());
    tools.refuse_write(c.on_kde ? "kde" : "gsettings", 1);
    EXPECT_FALSE(disable_system_proxy(client_backends()).ok());
    tools.refuse_nothing();
    ASSERT_EQ(the_switch(), c.on_kde ? "0" : "'none'");

    ASSERT_TRUE(switch_on());
    if (c.then != Then::Disconnect) {
      enabled = enable_system_proxy(client_backends());
      ASSERT_TRUE(enabled.ok()) << enabled.error().display();
    }
    if (c.then == Then::FailedConnect) {
      tools.refuse_write("kde", 1);
      EXPECT_FALSE(enable_system_proxy(client_backends()).ok());
      tools.refuse_nothing();
    } else {
      ASSERT_TRUE(disable_system_proxy(client_backends()).ok());
    }
    EXPECT_EQ(the_switch(), c.on_kde ? "1" : "'manual'");
    EXPECT_FALSE(open_proxy_record().has_value());
    // Nothing of the client's is left for the user's switch to turn on.
    for (std::size_t b = 0; b < observers.size(); ++b) {
      for (const auto& proxy : observers[b]->proxies(now(b))) EXPECT_FALSE(core.ports().contains(proxy.port)) << observers[b]->name();
    }
    core.stop();
  }
}

TEST_F(DesktopProxyRoad, RandomSequences) {
  if (const char* chosen = std::getenv("TV_PROXY_ROAD_SEED")) {
    const char* count = std::getenv("TV_PROXY_ROAD_STEPS");
    run_sequence(static_cast<unsigned>(std::strtoul(chosen, nullptr, 10)), count ? std::atoi(count) : 60);
    return;
  }
  // Seeds whose sequences take in the cases that broke before: a proxy of the user's own set while connected, a
  // write refused between a host and its port, edits while connected twice, the user's switch on a back end that
  // an end could neither read nor put back whole, a key the user set to the client's value after a failed end had
  // put it back (at the 58th step), the switch the user set to the client's value after a failed end had left
  // theirs there (2815, at the 35th step).
  const std::pair<unsigned, int> seeds[] = {{1u, 30}, {4u, 30}, {5u, 30}, {460u, 30}, {2121u, 60}, {2815u, 35}};
  for (const auto& [fixed, steps] : seeds) {
    SCOPED_TRACE("seed " + std::to_string(fixed));
    log.str("");
    if (fixed != 1) {
      // Each seed starts from a home the client never touched.
      (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.state.modifications.clear(); });
      holding = connected = partial = false;
      core.stop();
    }
    run_sequence(fixed, steps);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tv::system
