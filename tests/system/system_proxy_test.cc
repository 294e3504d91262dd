#include "system/system_proxy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/core_manager.h"
#include "core/core_record.h"
#include "utils/files.h"
#include "utils/process.h"
#include "state/app_data.h"
#include "support/held_port.h"
#include "support/http_test_server.h"
#include "support/pretend_core.h"
#include "support/private_env.h"

namespace tv::system {
namespace {

using platform::ProxySetting;

struct Recorder {
  std::vector<ProxySetting> writes;
  std::optional<std::string> refuse;
  ProxyWriter writer() {
    return [this](const ProxySetting& setting) -> Status {
      if (refuse) return fail(*refuse);
      writes.push_back(setting);
      return {};
    };
  }
  // One back end that takes the writes and cannot be read back.
  ProxyBackends backends() {
    return [this] {
      ProxyBackendList list;
      list.push_back(std::make_unique<Backend>(writer()));
      return list;
    };
  }

 private:
  struct Backend final : platform::ProxyBackend {
    explicit Backend(ProxyWriter w) : write(std::move(w)) {}
    std::string name() const override { return "recorder"; }
    platform::ProxyStatus apply(const ProxySetting& setting) override {
      if (auto written = write(setting); !written) return fail(written.error());
      return {};
    }
    ProxyWriter write;
  };
};

std::string test_read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Records and the recorded core left by one test must not reach the next.
void forget_records() {
  (void)state::app_data_store().update([](state::EncryptedAppData& data) {
    data.state.modifications.clear();
    data.state.metadata.erase(core::kCoreProcessKey);
  });
}

class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    core::core_manager().reset_for_tests();
    env.set("TESSAVORN_SERVICE_SOCKET", (env.root() / "no-service.sock").string());
    test::pretend_core_listens_on(7890);
    forget_records();
  }
  void TearDown() override {
    core::core_manager().reset_for_tests();
    forget_records();
  }
  void point_controller_at(int port) {
    core::core_manager().set_api("http://127.0.0.1:" + std::to_string(port), std::nullopt);
  }
  // Where no controller answers: bound for the test, never listening.
  void point_controller_nowhere() { point_controller_at(dead_controller.port()); }
  test::PrivateEnv env;
  test::HeldPort dead_controller{test::HeldPort::Dead};
  Recorder recorder;
};

TEST(BypassList, TwentyOneEntriesInOrder) {
  const auto list = default_bypass_list();
  ASSERT_EQ(list.size(), 21u);
  const std::string text = bypass_text(list);
  EXPECT_EQ(text.size(), 182u);
  EXPECT_TRUE(text.starts_with("localhost;127.*;192.168.*;10.*;172.16.*;172.17.*")) << text;
  EXPECT_TRUE(text.ends_with("172.30.*;172.31.*;<local>")) << text;
  EXPECT_EQ(bypass_text({}), "");
}

TEST(ProxyAddress, HostAndPortAtTheLastColon) {
  using Split = std::optional<std::pair<std::string, std::uint16_t>>;
  const std::pair<const char*, Split> cases[] = {
      {"127.0.0.1:7890", Split({"127.0.0.1", 7890})},
      {"127.0.0.1:+8080", Split({"127.0.0.1", 8080})},
      {"::1:65535", Split({"::1", 65535})},
      {"host:0", Split({"host", 0})},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:+", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:80a", std::nullopt},
      {"127.0.0.1:99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_proxy_address(text), expected) << text;
}

TEST_F(SystemProxy, SetterChecksTheRequest) {
  SystemProxyConfig config;
  config.enabled = true;
  EXPECT_EQ(set_system_proxy(config, recorder.writer()).error().display(), "No proxy address specified");
  config.https_proxy = "10.0.0.1:3128";
  ASSERT_TRUE(set_system_proxy(config, recorder.writer()).ok());
  EXPECT_EQ(recorder.writes.back().host, "10.0.0.1");
  EXPECT_EQ(recorder.writes.back().port, 3128);
  config.http_proxy = "127.0.0.1:+8080";
  ASSERT_TRUE(set_system_proxy(config, recorder.writer()).ok());
  EXPECT_EQ(recorder.writes.back().port, 8080);
  for (const char* bad : {"127.0.0.1", "127.0.0.1:70000", "127.0.0.1:"}) {
    config.http_proxy = bad;
    auto refused = set_system_proxy(config, recorder.writer());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), std::string("Invalid proxy address: ") + bad);
    EXPECT_EQ(refused.error().code(), "E3003");
  }
  EXPECT_EQ(recorder.writes.size(), 2u);
  SystemProxyConfig off;
  ASSERT_TRUE(set_system_proxy(off, recorder.writer()).ok());
  EXPECT_FALSE(recorder.writes.back().enabled);
  EXPECT_EQ(recorder.writes.back().host, "");
  recorder.refuse = "system call failed";
  EXPECT_EQ(set_system_proxy(off, recorder.writer()).error().display(), "Failed to set system proxy: system call failed");
  EXPECT_EQ(clear_system_proxy(recorder.writer()).error().display(), "Failed to clear system proxy: system call failed");
}

TEST_F(SystemProxy, EnableUsesTheRunningCoresOwnMixedPort) {
  ASSERT_TRUE(enable_system_proxy(recorder.backends()).ok());
  ASSERT_EQ(recorder.writes.size(), 1u);
  EXPECT_TRUE(recorder.writes[0].enabled);
  EXPECT_EQ(recorder.writes[0].host, "127.0.0.1");
  EXPECT_EQ(recorder.writes[0].port, 7890);
  EXPECT_EQ(recorder.writes[0].bypass, default_bypass_list());
  EXPECT_EQ(recorder.writes[0].bypass_text, bypass_text(default_bypass_list()));

  // The port is the running core's own, as its run records it; a core without a mixed port listens nowhere the
  // desktop could use, and with no core there is no port at all: the enabling fails and nothing is written.
  struct Case {
    std::optional<std::uint16_t> mixed_port;
    bool running;
    std::optional<std::uint16_t> written;
    const char* error;
  };
  for (const auto& c : {Case{7897, true, 7897, ""}, Case{std::nullopt, true, std::nullopt, "Invalid proxy address: 127.0.0.1:0"},
                        Case{7890, false, std::nullopt, "Mihomo core is not running"}}) {
    test::pretend_core_listens_on(c.mixed_port);
    if (!c.running) core::core_manager().note_service_stopped();
    const auto writes = recorder.writes.size();
    auto enabled = enable_system_proxy(recorder.backends());
    if (c.written) {
      ASSERT_TRUE(enabled.ok()) << enabled.error().display();
      EXPECT_EQ(recorder.writes.back().port, *c.written);
      EXPECT_EQ(get_mixed_port().value(), *c.written);
    } else {
      ASSERT_FALSE(enabled.ok());
      EXPECT_EQ(enabled.error().display(), c.error);
      EXPECT_EQ(recorder.writes.size(), writes);
    }
  }
  test::pretend_core_listens_on(7890);
  ASSERT_TRUE(disable_system_proxy(recorder.backends()).ok());
  EXPECT_FALSE(recorder.writes.back().enabled);
}

TEST_F(SystemProxy, SetterNeverWritesPortZero) {
  SystemProxyConfig config;
  config.enabled = true;
  config.http_proxy = "127.0.0.1:0";
  auto refused = set_system_proxy(config, recorder.writer());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Invalid proxy address: 127.0.0.1:0");
  EXPECT_TRUE(recorder.writes.empty());
}

TEST_F(SystemProxy, NoBackEndIsAFailure) {
  env.set(platform::kProxyStoreVariable, std::nullopt);
  env.set(platform::kProxyDesktopsVariable, "none");
  auto enabled = enable_system_proxy();
  ASSERT_FALSE(enabled.ok());
  EXPECT_TRUE(enabled.error().display().starts_with("Failed to set system proxy: no desktop proxy settings found"));
  EXPECT_FALSE(disable_system_proxy().ok());
}

TEST_F(SystemProxy, FileStoreThroughTheDesktopWriter) {
  const auto file = env.root() / "proxy.json";
  env.set(platform::kProxyStoreVariable, file.string());
  env.set(platform::kProxyDesktopsVariable, "none");
  point_controller_nowhere();
  ASSERT_TRUE(enable_system_proxy().ok());
  std::ifstream in(file);
  auto doc = nlohmann::json::parse(in);
  EXPECT_EQ(doc["proxy_server"], "127.0.0.1:7890");
  EXPECT_EQ(doc["proxy_bypass"], bypass_text(default_bypass_list()));
  EXPECT_EQ(doc["flags"].size(), 2u);
  ASSERT_TRUE(disable_system_proxy().ok());
  std::ifstream again(file);
  EXPECT_EQ(nlohmann::json::parse(again)["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])"));
}

// The file-backed store holding the user's own proxy before the client runs.
class RecordedProxy : public SystemProxy {
 protected:
  void SetUp() override {
    SystemProxy::SetUp();
    // A running core's controller, with the mixed port the desktop is pointed at.
    controller.server().Get("/configs", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"mixed-port":7890,"mode":"rule"})", "application/json");
    });
    controller.start();
    point_controller_at(controller.port());
    write_store(kUsers);
  }
  void TearDown() override {
    point_controller_nowhere();  // its pooled connection goes before the server
    SystemProxy::TearDown();
  }
  void write_store(const nlohmann::json& doc) { std::ofstream(file) << doc.dump(2); }
  nlohmann::json store() {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
  }
  ProxyBackends backends() {
    return [this] {
      ProxyBackendList list;
      list.push_back(platform::file_proxy_backend(file));
      return list;
    };
  }
  static std::vector<state::ModificationRecord> records() {
    return state::app_data_store().snapshot().state.modifications;
  }

  test::HttpTestServer controller;
  const nlohmann::json kUsers = {{"flags", {"PROXY_TYPE_DIRECT", "PROXY_TYPE_PROXY"}},
                                 {"proxy_server", "corp-proxy.example:3128"},
                                 {"proxy_bypass", "corp.local"}};
  std::filesystem::path file = env.root() / "proxy.json";
};

TEST_F(RecordedProxy, DisconnectPutsBackTheUsersOwnProxyEvenAfterEnablingTwice) {
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  EXPECT_EQ(store()["proxy_server"], "127.0.0.1:7890");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].modification_type.kind, state::ModificationKind::SystemProxy);
  EXPECT_FALSE(records()[0].restored);
  EXPECT_EQ(nlohmann::json::parse(*records()[0].original_value)["file store"], kUsers);
  EXPECT_EQ(nlohmann::json::parse(records()[0].modified_value)["file store"]["proxy_server"], "127.0.0.1:7890");

  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), kUsers);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(records()[0].restored);
  EXPECT_TRUE(records()[0].restored_at.has_value());
  // A second disconnect finds the change already undone and leaves the user's proxy on.
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), kUsers);
}

TEST_F(RecordedProxy, ExitTouchesOnlyWhatTheClientSetAndStillHolds) {
  restore_system_proxy_on_exit(backends());  // never enabled
  EXPECT_EQ(store(), kUsers);

  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  nlohmann::json changed = kUsers;
  changed["proxy_server"] = "other-proxy.example:8080";  // the user changed it meanwhile
  write_store(changed);
  restore_system_proxy_on_exit(backends());
  EXPECT_EQ(store(), changed);
  EXPECT_TRUE(records().back().restored);
}

TEST_F(RecordedProxy, StartUpPutsBackWhatACrashedRunLeftUnlessItsCoreStillRuns) {
  ASSERT_TRUE(enable_system_proxy(backends()).ok());  // and then the run ends without its exit clean-up
  const auto set_by_client = store();

  // A core recorded for a client that still runs (another instance) keeps the proxy in use.
  auto core = spawn({"sleep", "30"});
  auto client = spawn({"sleep", "30"});
  ASSERT_TRUE(core.ok() && client.ok());
  core::CoreProcessRecord running{core->pid(), *platform::process_identity(core->pid()), client->pid(),
                                  *platform::process_identity(client->pid())};
  ASSERT_TRUE(state::app_data_set(core::kCoreProcessKey, core::write_core_record(running)).ok());
  recover_system_proxy_at_start(backends());
  EXPECT_EQ(store(), set_by_client);
  EXPECT_FALSE(records().back().restored);

  // Once that client is gone, its core is stopped and the desktop goes back to the user's proxy.
  (void)client->kill();
  client->wait();
  recover_system_proxy_at_start(backends());
  EXPECT_EQ(core->wait_for(std::chrono::seconds(2))->signal, SIGKILL);
  EXPECT_EQ(store(), kUsers);
  EXPECT_TRUE(records().back().restored);
}


// The file store under another name, whose reads or writes can be made to fail.
struct FlakyStore final : platform::ProxyBackend {
  FlakyStore(std::string label, std::filesystem::path file) : label(std::move(label)), store(platform::file_proxy_backend(file)) {}
  std::string name() const override { return label; }
  platform::ProxyStatus apply(const ProxySetting& setting) override {
    if (before_write) before_write();
    if (refuse_writes) return fail(std::string("refused"));
    return store->apply(setting);
  }
  std::optional<nlohmann::json> read() override {
    if (refuse_reads) return std::nullopt;
    return store->read();
  }
  platform::ProxyStatus restore(const nlohmann::json& snapshot) override {
    if (refuse_writes) return fail(std::string("refused"));
    return store->restore(snapshot);
  }
  std::vector<platform::ProxyAddress> proxies(const nlohmann::json& snapshot) const override {
    return store->proxies(snapshot);
  }
  std::string label;
  std::unique_ptr<platform::ProxyBackend> store;
  bool refuse_writes = false;
  bool refuse_reads = false;
  std::function<void()> before_write;
};

TEST_F(RecordedProxy, WhatTheUserChangedWhileConnectedIsKeptAndTheRestGoesBack) {
  const std::string bypass = bypass_text(default_bypass_list());
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::function<nlohmann::json(const nlohmann::json& changed)> expected;
  };
  const nlohmann::json users = kUsers;
  const Case cases[] = {
      {"unchanged", [](nlohmann::json&) {}, [&](const nlohmann::json&) { return users; }},
      // The user's own list comes back with the host they added, not the client's list.
      {"an exception added", [&](nlohmann::json& doc) { doc["proxy_bypass"] = bypass + ";intranet.example"; },
       [&](const nlohmann::json&) {
         auto out = users;
         out["proxy_bypass"] = "corp.local;intranet.example";
         return out;
       }},
      {"one of the client's exceptions removed", [&](nlohmann::json& doc) { doc["proxy_bypass"] = "localhost;10.*"; },
       [&](const nlohmann::json&) { return users; }},
      {"a proxy of their own set, the client's exceptions kept",
       [](nlohmann::json& doc) { doc["proxy_server"] = "own-proxy.example:8080"; },
       [&](const nlohmann::json& changed) {
         auto out = users;
         out["proxy_server"] = changed["proxy_server"];
         return out;
       }},
      {"another key of the store", [](nlohmann::json& doc) { doc["theme"] = "dark"; },
       [&](const nlohmann::json&) {
         auto out = users;
         out["theme"] = "dark";
         return out;
       }},
      {"switched to direct", [](nlohmann::json& doc) { doc["flags"] = {"PROXY_TYPE_DIRECT"}; },
       [&](const nlohmann::json&) {
         auto out = users;
         out["flags"] = {"PROXY_TYPE_DIRECT"};
         return out;
       }},
  };
  for (const bool at_exit : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + (at_exit ? " (exit)" : " (disconnect)");
      forget_records();
      write_store(kUsers);
      ASSERT_TRUE(enable_system_proxy(backends()).ok()) << what;
      auto changed = store();
      c.change(changed);
      write_store(changed);
      if (at_exit) {
        restore_system_proxy_on_exit(backends());
      } else {
        ASSERT_TRUE(disable_system_proxy(backends()).ok()) << what;
      }
      EXPECT_EQ(store(), c.expected(changed)) << what;
      EXPECT_TRUE(records().back().restored) << what;
    }
  }
}

TEST_F(RecordedProxy, AWriteThatFailsHalfWayLeavesNothingOnTheClientsProxy) {
  std::optional<state::ModificationRecord> record_at_second_write;
  auto list = [&](bool refuse) {
    return [&, refuse] {
      ProxyBackendList out;
      out.push_back(platform::file_proxy_backend(file));
      auto second = std::make_unique<FlakyStore>("second store", env.root() / "second.json");
      second->refuse_writes = refuse;
      second->before_write = [&] { record_at_second_write = open_proxy_record(); };
      out.push_back(std::move(second));
      return out;
    };
  };
  auto enabled = enable_system_proxy(list(true));
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error().display(), "Failed to set system proxy: system call failed");
  // The first store was recorded before the second was written, so a crash there loses nothing.
  ASSERT_TRUE(record_at_second_write.has_value());
  EXPECT_EQ(nlohmann::json::parse(*record_at_second_write->original_value)["file store"], kUsers);
  EXPECT_EQ(nlohmann::json::parse(record_at_second_write->modified_value)["file store"]["proxy_server"],
            "127.0.0.1:7890");
  EXPECT_EQ(store(), kUsers);
  EXPECT_TRUE(records().back().restored);
  ASSERT_TRUE(disable_system_proxy(list(false)).ok());
  restore_system_proxy_on_exit(list(false));
  EXPECT_EQ(store(), kUsers);

  // Connected, then a second enable that fails half-way: it disconnects rather than leave a half; the store
  // that refuses even its restore keeps the record open for the exit.
  ASSERT_TRUE(enable_system_proxy(list(false)).ok());
  ASSERT_FALSE(enable_system_proxy(list(true)).ok());
  EXPECT_EQ(store(), kUsers);
  EXPECT_FALSE(records().back().restored);
  restore_system_proxy_on_exit(list(false));
  EXPECT_TRUE(records().back().restored);
  auto second = nlohmann::json::parse(test_read(env.root() / "second.json"));
  EXPECT_EQ(second["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])"));
}

// The cause the system gave (a full disk) reaches the reply, as every writer's does.
TEST_F(RecordedProxy, ARefusedWriteNamesTheSystemsCause) {
  struct FullDisk final : platform::ProxyBackend {
    std::string name() const override { return "full store"; }
    platform::ProxyStatus apply(const ProxySetting&) override {
      return fail(platform::ProxyError("cannot write /full/proxy.json: " + os_error_text(ENOSPC), os_error_text(ENOSPC)));
    }
  };
  auto full = [] {
    ProxyBackendList out;
    out.push_back(std::make_unique<FullDisk>());
    return out;
  };
  auto enabled = enable_system_proxy(full);
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error().display(), "Failed to set system proxy: No space left on device (os error 28)");
  const auto list = full();
  EXPECT_EQ(clear_system_proxy(backends_writer(list)).error().display(),
            "Failed to clear system proxy: No space left on device (os error 28)");
}

TEST_F(RecordedProxy, ABackEndThatCannotBeReadBackIsPutBackAndAFailedOneSaysSo) {
  auto flaky = [&](bool refuse_reads, bool refuse_writes) {
    return [this, refuse_reads, refuse_writes] {
      ProxyBackendList out;
      auto backend = std::make_unique<FlakyStore>("file store", file);
      backend->refuse_reads = refuse_reads;
      backend->refuse_writes = refuse_writes;
      out.push_back(std::move(backend));
      return out;
    };
  };
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(disable_system_proxy(flaky(true, false)).ok());
  EXPECT_EQ(store(), kUsers);
  EXPECT_TRUE(records().back().restored);

  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  auto refused = disable_system_proxy(flaky(true, true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Failed to clear system proxy: system call failed");
  EXPECT_FALSE(records().back().restored);  // the next disconnect, exit or start tries again
  restore_system_proxy_on_exit(backends());
  EXPECT_EQ(store(), kUsers);
  EXPECT_TRUE(records().back().restored);
}

// The file store, key by key as the real one, whose next `reads_to_refuse` reads fail and, with `refuse_writes`,
// whose writes of a setting do (its restores pass).
struct StoreWithFailingReads final : platform::ProxyBackend {
  StoreWithFailingReads(std::filesystem::path file, int reads_to_refuse)
      : store(platform::file_proxy_backend(std::move(file))), reads_to_refuse(reads_to_refuse) {}
  std::string name() const override { return store->name(); }
  platform::ProxyStatus apply(const ProxySetting& setting) override {
    if (refuse_writes) return fail(std::string("refused"));
    return store->apply(setting);
  }
  bool readable() const override { return store->readable(); }
  std::optional<nlohmann::json> read() override {
    if (reads_to_refuse > 0) {
      --reads_to_refuse;
      return std::nullopt;
    }
    return store->read();
  }
  std::vector<platform::SnapshotKey> snapshot_keys() const override { return store->snapshot_keys(); }
  std::optional<nlohmann::json> planned(const ProxySetting& setting) const override { return store->planned(setting); }
  nlohmann::json blank() const override { return store->blank(); }
  std::vector<std::string> list_entries(const std::string& key, const nlohmann::json& value) const override {
    return store->list_entries(key, value);
  }
  nlohmann::json list_value(const std::string& key, const std::vector<std::string>& entries) const override {
    return store->list_value(key, entries);
  }
  platform::ProxyStatus restore(const nlohmann::json& snapshot) override { return store->restore(snapshot); }
  std::vector<platform::ProxyAddress> proxies(const nlohmann::json& snapshot) const override {
    return store->proxies(snapshot);
  }
  std::unique_ptr<platform::ProxyBackend> store;
  int reads_to_refuse;
  bool refuse_writes = false;
};

TEST_F(RecordedProxy, AReadThatFailsOnceIsAskedAgainAndTheUsersEditWhileConnectedIsKept) {
  // The user adds an exception while connected; the disconnect's first read of the back end fails.
  auto disconnect_after_an_edit = [this](int reads_to_refuse) {
    forget_records();
    write_store(kUsers);
    EXPECT_TRUE(enable_system_proxy(backends()).ok());
    auto edited = store();
    edited["proxy_bypass"] = edited.value("proxy_bypass", "") + ";intranet.corp";
    write_store(edited);
    EXPECT_TRUE(disable_system_proxy([this, reads_to_refuse] {
                  ProxyBackendList out;
                  out.push_back(std::make_unique<StoreWithFailingReads>(file, reads_to_refuse));
                  return out;
                }).ok());
    return store();
  };
  const auto kept = disconnect_after_an_edit(0);
  EXPECT_NE(kept.value("proxy_bypass", "").find("intranet.corp"), std::string::npos) << kept;
  EXPECT_EQ(disconnect_after_an_edit(1), kept);
  // Unreadable twice in a row: nothing tells the user's keys from the client's, and the whole original comes back.
  EXPECT_EQ(disconnect_after_an_edit(2), kUsers);
}

// The core moved while connected, and the desktop's move to the new port is refused: nothing is left on the old
// port either, and the user's own edit made while connected stays.
TEST_F(RecordedProxy, ARefusedMoveToTheCoresNewPortLeavesTheUsersDesktop) {
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  auto edited = store();
  edited["proxy_bypass"] = edited.value("proxy_bypass", "") + ";intranet.corp";
  write_store(edited);
  test::pretend_core_listens_on(7891);
  follow_running_core([this] {
    ProxyBackendList out;
    auto refusing = std::make_unique<StoreWithFailingReads>(file, 0);
    refusing->refuse_writes = true;
    out.push_back(std::move(refusing));
    return out;
  });
  auto expected = kUsers;
  expected["proxy_bypass"] = "corp.local;intranet.corp";
  EXPECT_EQ(store(), expected);
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), expected);

  // Not refused, the move points the desktop at the new port, and the end puts the same desktop back.
  forget_records();
  write_store(kUsers);
  test::pretend_core_listens_on(7890);
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  test::pretend_core_listens_on(7891);
  follow_running_core(backends());
  EXPECT_EQ(store().value("proxy_server", ""), "127.0.0.1:7891");
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), kUsers);
}

TEST_F(RecordedProxy, AnOriginalOnALoopbackPortWhereNothingListensIsNotRestored) {
  test::HeldPort live;
  test::HeldPort gone(test::HeldPort::Dead);
  const int dead = gone.port();
  auto loopback_store = [](int port) {
    return nlohmann::json{{"flags", {"PROXY_TYPE_DIRECT", "PROXY_TYPE_PROXY"}},
                          {"proxy_server", "127.0.0.1:" + std::to_string(port)},
                          {"proxy_bypass", "localhost"}};
  };
  const auto direct = nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])");

  // Another program's proxy that still runs is the user's to keep.
  write_store(loopback_store(live.port()));
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), loopback_store(live.port()));

  // One that has ended goes back to the last original that was not such a port: the company proxy here.
  forget_records();
  write_store(kUsers);
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  write_store(loopback_store(dead));
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), kUsers);

  // With none, direct.
  forget_records();
  write_store(loopback_store(dead));
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  restore_system_proxy_on_exit(backends());
  EXPECT_EQ(store()["flags"], direct);

  // The client's own address recorded as the original (a run that crashed connected) is never put back.
  forget_records();
  write_store(loopback_store(7890));
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store()["flags"], direct);
}

// Disconnect in a home that never recorded a change: a company proxy the user set is theirs and stays on; only
// what points at the client's own listener is let go of.
TEST_F(RecordedProxy, DisconnectWithNoRecordLeavesTheUsersProxyOn) {
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store(), kUsers);
  EXPECT_TRUE(records().empty());

  // A record of an earlier connection, closed, names the client's address: a store still on it goes direct.
  ASSERT_TRUE(enable_system_proxy(backends()).ok());
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  auto left = kUsers;
  left["proxy_server"] = "127.0.0.1:7890";
  write_store(left);
  ASSERT_TRUE(disable_system_proxy(backends()).ok());
  EXPECT_EQ(store()["flags"], nlohmann::json::parse(R"(["PROXY_TYPE_DIRECT"])"));
}

}  // namespace
}  // namespace tv::system
