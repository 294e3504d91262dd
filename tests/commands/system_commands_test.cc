#include "commands/system_commands.h"

#include <signal.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "commands/core_commands.h"
#include "config/settings_manager.h"
#include "core/core_binary.h"
#include "core/core_manager.h"
#include "support/cli_driver.h"
#include "support/desktop_proxy.h"
#include "system/service_fixture.h"
#include "system/system_info.h"
#include "system/system_proxy.h"
#include "utils/process.h"

namespace tv::commands {
namespace {

using nlohmann::json;
using system::test::built;
using system::test::read_text;

class SystemCommands : public system::test::ServiceTest {
 protected:
  // The core commands are registered too, because later tests call start_core and restart_core
  // through the same dispatcher.
  SystemCommands() : dispatcher_(state) {
    register_system_commands(dispatcher_);
    register_core_commands(dispatcher_);
  }

  // The base class prepares the environment first, and the proxy variables are then added to it.
  void SetUp() override {
    ServiceTest::SetUp();
    // Sends the proxy settings to a file of this test, which stored_proxy reads back.
    env.set(platform::kProxyStoreVariable, store.string());
    env.set(platform::kProxyDesktopsVariable, "gnome");
    // The keyfile backend keeps GSettings values in a file under the configuration folder, so the
    // desktop session of the person running the tests is not changed.
    env.set("GSETTINGS_BACKEND", "keyfile");
  }

  app::Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call_sync(name, std::move(args), handle);
  }
  // Reads the file again on each call, so it shows the state after the latest command.
  json stored_proxy() { return json::parse(read_text(store)); }
  // Asks the gsettings tool instead of the code under test. Strings come back in its own notation
  // with quotes, as in 'manual', and numbers are plain. A failed or timed-out run gives
  // "<failed>", which matches no expected value.
  static std::string gsettings(const std::string& schema, const std::string& key) {
    auto ran = tv::run({"gsettings", "get", schema, key}, std::chrono::seconds(10));
    return ran && ran->status.success() ? ran->out : "<failed>";
  }

  app::Dispatcher dispatcher_;
  // Uses env from the base class, which is complete before this member is initialised.
  std::filesystem::path store = env.root() / "proxy-store.json";
};

TEST_F(SystemCommands, AllSeventeenAreRegistered) {
  for (const char* name :
       {"enable_system_proxy", "disable_system_proxy", "set_proxy_mode", "get_proxy_mode", "set_proxy_mode_android",
        "test_proxy_delay", "toggle_tun_mode", "enable_tun_mode", "disable_tun_mode", "get_tun_status",
        "install_service", "uninstall_service", "start_service", "stop_service", "get_service_status",
        "get_auto_launch", "set_auto_launch"}) {
    EXPECT_TRUE(dispatcher_.has(name)) << name;
  }
}

TEST_F(SystemCommands, SystemProxyInTheStoreAndGnomesKeys) {
  // Checks the tools and the schema up front, so a machine without them stops here with a list of
  // what is missing and not with a puzzling mismatch later.
  ASSERT_NE(gsettings("org.gnome.system.proxy", "mode"), "<failed>") << tv::test::missing_desktop_tools();
  // Points the manager at a port on which nothing listens, so the running check finds no core.
  core::core_manager().set_api("http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()), std::nullopt);
  // With no core the desktop is left alone: nothing listens for it.
  auto refused = call("enable_system_proxy");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Mihomo core is not running");
  EXPECT_FALSE(std::filesystem::exists(store));

  const int mixed = tv::test::closed_loopback_port();
  std::string config = core::test_support::subscription(tv::test::closed_loopback_port());
  // Replaces the first line up to its newline, so the rest of the configuration stays as it was
  // and the mixed port is one the test knows.
  config.replace(0, config.find('\n'), "mixed-port: " + std::to_string(mixed));
  write("runtime.yaml", config);
  ASSERT_TRUE(core::start_core(state, hooks).ok());
  ASSERT_EQ(call("enable_system_proxy").value(), nullptr);
  // The address must carry the port of the running core's configuration, not the default port.
  EXPECT_EQ(stored_proxy()["proxy_server"], "127.0.0.1:" + std::to_string(mixed));
  EXPECT_EQ(stored_proxy()["proxy_bypass"], system::bypass_text(system::default_bypass_list()));
  EXPECT_EQ(stored_proxy()["flags"].size(), 2u);
  EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(gsettings("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(gsettings("org.gnome.system.proxy.http", "port"), std::to_string(mixed));
  const std::string ignore = gsettings("org.gnome.system.proxy", "ignore-hosts");
  // The list is checked at its start and its end; the entries in between are not compared.
  EXPECT_TRUE(ignore.starts_with("['localhost', '127.0.0.0/8', '192.168.0.0/16', '10.0.0.0/8', '172.16.0.0/16'")) << ignore;
  EXPECT_TRUE(ignore.ends_with("'172.31.0.0/16']")) << ignore;
  // The status the page and the diagnostics read is this real state.
  const auto status = system::collect_proxy_status();
  EXPECT_TRUE(status.system_proxy_enabled);
  EXPECT_EQ(status.mixed_port, mixed);
  EXPECT_FALSE(status.tun_enabled);

  ASSERT_EQ(call("disable_system_proxy").value(), nullptr);
  EXPECT_FALSE(system::collect_proxy_status().system_proxy_enabled);
  // Switching off replaces both flags by the single direct one.
  EXPECT_EQ(stored_proxy()["flags"], json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(SystemCommands, AutoLaunchEntryFollowsTheSwitch) {
  const auto entry = env.config_home() / "autostart" / "Tessavorn.desktop";
  EXPECT_EQ(call("get_auto_launch").value(), false);
  ASSERT_EQ(call("set_auto_launch", {{"enabled", true}}).value(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(entry));
  // The leading space and the newline show that --minimized is the last argument on its line, so a
  // launch at login starts without a window.
  EXPECT_NE(read_text(entry).find(" --minimized\n"), std::string::npos);
  EXPECT_EQ(call("get_auto_launch").value(), true);
  ASSERT_EQ(call("set_auto_launch", {{"enabled", false}}).value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(call("get_auto_launch").value(), false);
  // Switching off again, with the entry already gone, still succeeds.
  ASSERT_EQ(call("set_auto_launch", {{"enabled", false}}).value(), nullptr);
  EXPECT_FALSE(call("set_auto_launch", {{"enabled", "yes"}}).ok());
}

// Walks the service through its states in order; a step relies on the one before. Installing also
// starts the service, so Running is expected before start_service is ever called.
TEST_F(SystemCommands, ServiceCommandsAndStatus) {
  EXPECT_EQ(call("get_service_status").value().dump(), R"({"installed":false,"running":false,"status":"NotInstalled"})");
  ASSERT_EQ(call("install_service").value(), nullptr);
  EXPECT_EQ(call("get_service_status").value().dump(), R"({"installed":true,"running":true,"status":"Running"})");
  ASSERT_EQ(call("stop_service").value(), nullptr);
  EXPECT_EQ(call("get_service_status").value()["status"], "Stopped");
  ASSERT_EQ(call("start_service").value(), nullptr);
  ASSERT_EQ(call("uninstall_service").value(), nullptr);
  EXPECT_EQ(call("get_service_status").value()["installed"], false);
  EXPECT_EQ(call("get_tun_status").value(), false);
  // With TUN already off, disabling succeeds at once and reports zero seconds.
  EXPECT_EQ(call("disable_tun_mode").value()["secs"], 0);
  EXPECT_EQ(call("set_proxy_mode_android", {{"mode", "direct"}}).error(), "set_proxy_mode_android 仅支持 Android");
}

// A core the helper service runs (TUN) that ends by itself: the service's status tells the client, which ends
// the connection as for a child core.
TEST_F(SystemCommands, ACoreTheServiceRunsThatEndsByItselfEndsTheConnection) {
  write("sub.yaml", core::test_support::subscription(tv::test::closed_loopback_port()));
  // Copies the current timings and changes one of them, so the others keep their values. The
  // shorter watch interval lets the client notice the end of the core well inside the ten-second
  // wait.
  auto timings = core::core_manager().timings();
  timings.service_watch = std::chrono::milliseconds(100);
  core::core_manager().set_timings(timings);
  auto on = call("toggle_tun_mode", {{"enable", true}});
  // On failure the service log is added, because the cause lies in another process.
  ASSERT_TRUE(on.ok()) << on.error() << "\n" << read_text(env.root() / "service.log");
  ASSERT_EQ(core::core_manager().mode(), core::CoreMode::Service);
  const std::string running = ask("STATUS");
  ASSERT_TRUE(running.starts_with("OK|Running|")) << running;
  // The process id follows the last bar: in "OK|Running|4321" that bar is at index 10, so the
  // number is read from index 11.
  const pid_t core = static_cast<pid_t>(std::stoi(running.substr(running.rfind('|') + 1)));
  // SIGKILL cannot be caught, so the core has no chance to report its own end and the client must
  // find out from the service.
  ASSERT_EQ(::kill(core, SIGKILL), 0);

  // The end is told once the desktop and the stored switch followed it.
  ASSERT_TRUE(system::test::wait_until(
      [&] {
        // Events arrive from other threads, so the list is read under the handle's lock.
        std::lock_guard lock(handle->mutex);
        // The newest event must be the status change with coreRunning false. The default of true
        // keeps an event without that field from counting.
        return !handle->events.empty() && handle->events.back().first == "core-status-change" &&
               handle->events.back().second.value("coreRunning", true) == false;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(core::core_manager().mode(), core::CoreMode::NotRunning);
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  EXPECT_FALSE(core::core_manager().status().running);
  EXPECT_FALSE(state.connected.get());
  {
    std::lock_guard lock(handle->mutex);
    ASSERT_FALSE(handle->events.empty());
    // The stored switch followed the core it stood for, and the page was told.
    const auto tun = std::find_if(handle->events.rbegin(), handle->events.rend(),
                                  [](const auto& e) { return e.first == "tun-status-changed"; });
    ASSERT_NE(tun, handle->events.rend());
    EXPECT_EQ(tun->second, json::parse(R"({"enabled":false})"));
  }
  EXPECT_FALSE(config::load_settings().value().tun.enable);
  EXPECT_FALSE(call("get_tun_status").value().get<bool>());

  // The next Connect runs a child core, which gets no TUN block and no TUN listener.
  write("sub.yaml", core::test_support::subscription(tv::test::closed_loopback_port(),
                                                     "listeners:\n  - {name: t, type: tun}\n"));
  ASSERT_TRUE(call("start_core").ok());
  const std::string runtime = read_text(app_dir() / "runtime.yaml");
  EXPECT_EQ(runtime.find("type: tun"), std::string::npos) << runtime;
  // The leading newline limits the search to a top-level tun key, so an indented one would not
  // match.
  EXPECT_EQ(runtime.find("\ntun:"), std::string::npos) << runtime;
  EXPECT_EQ(core::core_manager().mode(), core::CoreMode::Sidecar);
}

// restart_core keeps the mode the core ran in: the helper service's core (TUN on) comes back through the service.
TEST_F(SystemCommands, RestartingATunCoreKeepsItWithTheService) {
  write("sub.yaml", core::test_support::subscription(tv::test::closed_loopback_port()));
  ASSERT_TRUE(call("toggle_tun_mode", {{"enable", true}}).ok());
  // Kept as text for the comparison after the restart: the status carries the process id, so a new
  // core changes it.
  const std::string before = ask("STATUS");
  ASSERT_TRUE(before.starts_with("OK|Running|")) << before;
  auto restarted = call("restart_core");
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_EQ((*restarted)["mode"], "Service");
  const std::string after = ask("STATUS");
  EXPECT_TRUE(after.starts_with("OK|Running|")) << after;
  EXPECT_NE(after, before) << "the service runs a new core";
  // A core started as a child of this process would mean that the restart had left the service.
  EXPECT_TRUE(core::test_support::live_core_children().empty());
  EXPECT_TRUE(config::load_settings().value().tun.enable);
  EXPECT_TRUE(call("get_tun_status").value().get<bool>());
}

// The whole client process: TUN on, system proxy on, then the end of input quits it.
TEST_F(SystemCommands, QuittingPutsProxyAndCoreBack) {
  write("sub.yaml", core::test_support::subscription(tv::test::closed_loopback_port()));
  // Copied and not linked, so the client's own path lies in the install folder.
  std::filesystem::copy_file(built("tessavorn-cli"), install / "tessavorn-cli");
  env.set("TV_BIN_DIR", install.string());
  // The client runs from the install folder with its core beside it, as the helper service requires.
  env.set(core::kTestCoreFolderVariable, std::nullopt);
  env.set(platform::kProxyDesktopsVariable, "none");
  const auto started = std::chrono::steady_clock::now();
  // The client gets three requests, then its input ends, which makes it quit. The sixty seconds
  // are a limit for a hanging client, while the check below asks for less than thirty.
  auto run = tv::test::run_cli({R"({"id":1,"cmd":"toggle_tun_mode","args":{"enable":true}})",
                                R"({"id":2,"cmd":"enable_system_proxy"})", R"({"id":3,"cmd":"get_tun_status"})"},
                               env.variables(), std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - started;
  // Fatal, because the later checks mean nothing unless TUN was really on. The client's raw output
  // is shown to explain a failure.
  ASSERT_EQ(run.reply(1)["value"], true) << run.raw_out << run.err;
  EXPECT_EQ(run.reply(2)["ok"], true) << run.reply(2);
  EXPECT_EQ(run.reply(3)["value"], true);
  // Quitting ends the service's core, and the stored switch follows it off: the page is told.
  ASSERT_EQ(run.events("tun-status-changed").size(), 2u);
  EXPECT_EQ(run.events("tun-status-changed")[1]["payload"], json::parse(R"({"enabled":false})"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(stored_proxy()["flags"], json::parse(R"(["PROXY_TYPE_DIRECT"])"));
  // Only the flags go back to direct; the server address stays in the store.
  EXPECT_TRUE(stored_proxy()["proxy_server"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  // Quitting stops the core but not the helper service, which stays ready for the next client.
  EXPECT_EQ(system::query_service_state(), system::ServiceState::Running);
}

}  // namespace
}  // namespace tv::commands
