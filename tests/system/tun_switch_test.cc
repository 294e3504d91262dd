/*
 * Drives the TUN switch through its public calls and checks that its visible effects agree. The
 * fixture tests write a subscription, call toggle_tun_mode with the shared handle, state and
 * hooks, then compare the stored setting, runtime.yaml, the emitted events, the elevation log, the
 * helper's STATUS reply and the core manager's mode. A failed switch must leave these consistent
 * too. The last two tests bypass the fixture and exercise the enable and disable commands, whose
 * flag lives in a manager shared across the process, so each of them ends with the flag off.
 */
#include "system/tun_mode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "config/settings_manager.h"
#include "core/core_manager.h"
#include "service_fixture.h"
#include "support/log_capture.h"
#include "system/tun_manager.h"

namespace tv::system {
namespace {

using core::CoreMode;
using core::core_manager;
using test::ServiceTest;
using test::wait_until;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a subscription whose port is reserved on loopback but has no listener, so a core
// can open it. Tests that need another port or no subscription overwrite or remove sub.yaml before
// switching.
class TunSwitch : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    write("sub.yaml", core::test_support::subscription(tv::test::closed_loopback_port()));
  }

  // Copies the matching events while holding the handle's mutex, so callers can index the result
  // without the lock. Events accumulate over a test: after one switch on and one switch off the
  // result holds two, oldest first.
  std::vector<std::pair<std::string, app::Json>> tun_events() {
    std::lock_guard lock(handle->mutex);
    std::vector<std::pair<std::string, app::Json>> out;
    for (const auto& e : handle->events) {
      if (e.first == "tun-status-changed") out.push_back(e);
    }
    return out;
  }
  bool stored_tun() { return config::load_settings().value().tun.enable; }
  // The newlines on both sides make this match a block key at column zero; an indented "tun:" or
  // one followed by a value on the same line doesn't count.
  bool runtime_has_tun() { return test::read_text(app_dir() / "runtime.yaml").find("\ntun:\n") != std::string::npos; }
};

// Walks on, off, on and stop in one test because each step depends on what the previous one left
// behind, above all the helper that stays installed after the first switch.
TEST_F(TunSwitch, OnInstallsTheHelperAndOffBringsTheCoreBack) {
  auto on = toggle_tun_mode(*handle, true, state, hooks);
  ASSERT_TRUE(on.ok()) << on.error() << "\n" << test::read_text(env.root() / "service.log");
  EXPECT_TRUE(*on);
  EXPECT_EQ(elevation_log(), (install / "Tessavorn-service").string() + " install\n");
  EXPECT_EQ(query_service_state(), ServiceState::Running);
  EXPECT_EQ(core_manager().mode(), CoreMode::Service);
  EXPECT_TRUE(get_tun_status());
  EXPECT_TRUE(ask("STATUS").starts_with("OK|Running|"));
  EXPECT_TRUE(core_manager().api_client().health_check().ok());
  // In service mode the helper owns the core, so this process must have no core child; after
  // switching off there must be exactly one.
  EXPECT_TRUE(core::test_support::live_core_children().empty());
  EXPECT_TRUE(stored_tun());
  EXPECT_TRUE(runtime_has_tun());
  auto events = tun_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, app::Json::parse(R"({"enabled":true})"));

  auto off = toggle_tun_mode(*handle, false, state, hooks);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  EXPECT_EQ(core_manager().mode(), CoreMode::Sidecar);
  EXPECT_FALSE(get_tun_status());
  EXPECT_EQ(core::test_support::live_core_children().size(), 1u);
  EXPECT_TRUE(core_manager().api_client().health_check().ok());
  EXPECT_FALSE(stored_tun());
  EXPECT_FALSE(runtime_has_tun());
  // Switching off leaves the helper installed and running.
  EXPECT_EQ(query_service_state(), ServiceState::Running);
  events = tun_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, app::Json::parse(R"({"enabled":false})"));

  // On again from a child core: the child goes, the helper (already there) runs the core.
  ASSERT_TRUE(toggle_tun_mode(*handle, true, state, hooks).ok());
  // Polled rather than checked once, since the old child may take a moment to disappear after the
  // switch has returned.
  EXPECT_TRUE(wait_until([] { return core::test_support::live_core_children().empty(); }));
  EXPECT_EQ(core_manager().mode(), CoreMode::Service);
  // Still the single install line from the first switch: with the helper already present,
  // switching on again asks for no elevation.
  EXPECT_EQ(elevation_log(), (install / "Tessavorn-service").string() + " install\n");
  // Unlike switching off, stopping service mode starts no child core in its place, so the mode
  // ends as NotRunning instead of Sidecar.
  ASSERT_TRUE(stop_service_mode(pipe()).ok());
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
}

// The core opens its proxy listener after its controller: the switch waits for it, so the desktop that follows
// the core finds it there; a port another program takes meanwhile fails the switch, naming the port.
TEST_F(TunSwitch, OnWaitsForTheCoresMixedPortAndNamesItWhenTaken) {
  const int mixed = tv::test::closed_loopback_port();
  std::string sub = core::test_support::subscription(tv::test::closed_loopback_port(), "x-test-mixed-delay-ms: 1500\n");
  // Replaces the first line up to, but not including, its newline, and changes sub itself. The
  // later edit of the delay therefore keeps this mixed port.
  write("sub.yaml", sub.replace(0, sub.find('\n'), "mixed-port: " + std::to_string(mixed)));

  auto on = toggle_tun_mode(*handle, true, state, hooks);
  ASSERT_TRUE(on.ok()) << on.error();
  const auto port = core_manager().own_mixed_port();
  EXPECT_EQ(port.ok() ? *port : 0, mixed) << (port.ok() ? "" : port.error());
  ASSERT_TRUE(toggle_tun_mode(*handle, false, state, hooks).ok());
  // Switching off left a child core running; it is stopped so that the next switch starts with no
  // core and the mixed port unused.
  core_manager().stop();

  // Another program takes the port once the service runs the core, before the core opens it.
  sub.replace(sub.find("x-test-mixed-delay-ms: 1500"), 27, "x-test-mixed-delay-ms: 5000");
  write("sub.yaml", sub);
  // Written by the toggling thread and read here only after join, which is what makes the unlocked
  // access sound.
  std::optional<Result<bool>> taken;
  std::thread toggling([&] { taken = toggle_tun_mode(*handle, true, state, hooks); });
  // The result is kept rather than asserted at once: an assertion that returned before join would
  // destroy a joinable thread and terminate the program. The raised delay of 5000 leaves time to
  // bind between this reply and the core opening its port.
  const bool running = wait_until([&] { return ask("STATUS").starts_with("OK|Running|"); }, 30s);
  // With address reuse, as a program binds beside the test's reserved (bound, never listening) port.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(mixed));
  const bool bound = ::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(other, 4) == 0;
  toggling.join();
  ::close(other);
  ASSERT_TRUE(running && bound);
  ASSERT_TRUE(taken.has_value());
  ASSERT_FALSE(taken->ok());
  EXPECT_EQ(taken->error(), "通过服务启动核心失败: Failed to start core: Port " + std::to_string(mixed) +
                                " (mixed-port) is already in use by another program");
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
  EXPECT_FALSE(stored_tun());
}

// A switch that fails leaves TUN off where it is stored and logs why; only a dismissed prompt reads as
// the user's cancel.
TEST_F(TunSwitch, FailedSwitchOnKeepsTunOffAndSaysWhy) {
  // Shortens the wait for an answer, so the "unanswered" case, where the prompt hangs, ends in a
  // timeout quickly.
  env.set(platform::kElevationTimeoutVariable, "500");
  const std::string program = (install / "Tessavorn-service").string();
  const std::string no_pkexec = (env.root() / "no-such-pkexec").string();
  // Order matters, because the cases share one environment and nothing is undone between them. The
  // missing elevation program is still set when "no helper" runs, and that case's reply shows the
  // executable is looked for first. Removing the executable earlier would give the later cases
  // that same reply.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string reply;
  } cases[] = {
      {"dismissed", [&] { env.set("TESSAVORN_PKEXEC_MODE", "decline"); }, "用户取消了权限提升请求"},
      {"unanswered", [&] { env.set("TESSAVORN_PKEXEC_MODE", "hang"); },
       "安装服务失败: Failed to install service: elevation prompt timed out"},
      {"refused", [&] { env.set("TESSAVORN_PKEXEC_MODE", "refuse"); },
       "安装服务失败: Failed to install service: elevation refused (exit code 127): Error executing command as "
       "another user: Not authorized"},
      {"no elevation program", [&] { env.set(platform::kElevationProgramVariable, no_pkexec); },
       "安装服务失败: Failed to run installer: " + no_pkexec +
           " could not be started: No such file or directory (os error 2)"},
      {"no helper", [&] { fs::remove(program); }, "安装服务失败: Service executable not found"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, in its own directory, so the count of one below covers this case's
    // failure and not those before it.
    tv::test::LogCapture logs(env.root() / "logs" / c.name, "tessavorn::system::tun");
    c.arrange();
    auto on = toggle_tun_mode(*handle, true, state, hooks);
    ASSERT_FALSE(on.ok()) << c.name;
    EXPECT_EQ(on.error(), c.reply) << c.name;
    EXPECT_EQ(logs.count("ERROR Failed to toggle TUN mode: " + c.reply), 1u) << c.name;
    EXPECT_FALSE(stored_tun()) << c.name;
    EXPECT_FALSE(runtime_has_tun()) << c.name;
    EXPECT_EQ(query_service_state(), ServiceState::NotInstalled) << c.name;
    EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning) << c.name;
    EXPECT_FALSE(get_tun_status()) << c.name;
    EXPECT_TRUE(tun_events().empty()) << c.name;
  }
}

// A setting left on by an earlier failure is put right by the next failed switch.
TEST_F(TunSwitch, FailedSwitchOnRestoresTheSettingToHowTheCoreRuns) {
  {
    auto manager = config::new_settings_manager().value();
    config::UserSettings settings = manager.load_user_settings().value();
    // Stores TUN as on while no core runs with it. Merely putting back the value found before the
    // switch would leave true, so the false expected below shows the setting follows the core's
    // actual state.
    settings.tun.enable = true;
    ASSERT_TRUE(manager.store_user_settings(settings).ok());
  }
  env.set("TESSAVORN_PKEXEC_MODE", "decline");
  ASSERT_FALSE(toggle_tun_mode(*handle, true, state, hooks).ok());
  EXPECT_FALSE(stored_tun());
  EXPECT_FALSE(runtime_has_tun());
}

// A helper that runs but stays silent on the client's socket is stopped, removed and installed again.
TEST_F(TunSwitch, SilentHelperIsReinstalled) {
  // The helper is installed while the variable names another socket, and the variable then returns
  // to the one the client uses. Reversing these steps would give a helper that answers.
  env.set(service::kSocketVariable, (env.root() / "elsewhere.sock").string());
  ASSERT_TRUE(install_service().ok());
  env.set(service::kSocketVariable, socket.string());
  auto on = toggle_tun_mode(*handle, true, state, hooks);
  ASSERT_TRUE(on.ok()) << on.error();
  const std::string program = (install / "Tessavorn-service").string();
  const std::string systemctl = test::built("systemctl").string();
  // The first install is the test's own call; the stop, uninstall and second install come from the
  // switch, in that order.
  EXPECT_EQ(elevation_log(), program + " install\n" + systemctl + " stop " + kServiceUnit + "\n" + program +
                                 " uninstall\n" + program + " install\n");
  EXPECT_EQ(core_manager().mode(), CoreMode::Service);
  EXPECT_TRUE(ask("STATUS").starts_with("OK|Running|"));
  EXPECT_EQ(tun_events().size(), 1u);
}

TEST_F(TunSwitch, OffWithNoCoreRunningFailsWithTheReloadError) {
  // Points the API at a port where nothing listens, so the configuration reload that switching off
  // needs can't succeed.
  core_manager().set_api("http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()), std::nullopt);
  auto off = toggle_tun_mode(*handle, false, state, hooks);
  ASSERT_FALSE(off.ok());
  EXPECT_FALSE(off.error().empty());
  EXPECT_TRUE(tun_events().empty());
  EXPECT_FALSE(stored_tun());
  EXPECT_EQ(elevation_log(), "");
}

// The runtime configuration is built from sub.yaml before the helper is touched, so a missing file
// must fail the switch without an elevation request.
TEST_F(TunSwitch, MissingSubscriptionStopsBeforeAnyServiceStep) {
  fs::remove(app_dir() / "sub.yaml");
  auto on = toggle_tun_mode(*handle, true, state, hooks);
  ASSERT_FALSE(on.ok());
  EXPECT_TRUE(on.error().starts_with("生成运行时配置失败: ")) << on.error();
  EXPECT_FALSE(stored_tun());
  EXPECT_EQ(elevation_log(), "");
}

// Marks service mode by hand with no helper installed, so the stop request fails. The mode must
// stay Service, since a failed stop doesn't show that the core has gone.
TEST_F(TunSwitch, StopFailureKeepsServiceMode) {
  core_manager().note_service_started();
  auto stopped = stop_service_mode(pipe());
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().display().starts_with("Failed to stop core via service: ")) << stopped.error().display();
  EXPECT_EQ(core_manager().mode(), CoreMode::Service);
  // Undoes the mode set by hand, which the core manager would otherwise carry beyond this test.
  core_manager().note_service_stopped();
}

TEST(TunCommands, FlagFollowsEnableAndDisable) {
  tv::test::PrivateEnv env;
  // Clears the level override so that the process's real privileges decide; without them the test
  // is skipped.
  env.set(platform::kElevationLevelVariable, std::nullopt);
  if (!platform::is_process_elevated()) GTEST_SKIP() << "needs root";
  EXPECT_FALSE(tun_manager().status().enabled);
  ASSERT_TRUE(enable_tun_mode().ok());
  EXPECT_TRUE(tun_manager().status().enabled);
  auto took = disable_tun_mode();
  // The elapsed time comes back as whole seconds plus nanoseconds. Zero seconds means it took
  // under a second; the nanoseconds vary, so just their type is checked.
  EXPECT_EQ(took["secs"], 0);
  EXPECT_TRUE(took["nanos"].is_number_unsigned());
  EXPECT_FALSE(tun_manager().status().enabled);
}

// Forces the unprivileged path even when run as root, then tries a declined, an accepted and an
// unstartable prompt. Both failures begin with "Permission denied: ", and the text after it tells
// them apart.
TEST(TunCommands, DeclinedElevationKeepsTheFlag) {
  tv::test::PrivateEnv env;
  env.set(platform::kElevationLevelVariable, "unprivileged");
  env.set(platform::kElevationProgramVariable, test::built("pkexec").string());
  env.set("TESSAVORN_PKEXEC_MODE", "decline");
  auto enabled = enable_tun_mode();
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error().display(), "Permission denied: E2001: Permission denied");
  EXPECT_FALSE(tun_manager().status().enabled);
  env.set("TESSAVORN_PKEXEC_MODE", "accept");
  ASSERT_TRUE(enable_tun_mode().ok());
  EXPECT_TRUE(tun_manager().status().enabled);
  (void)disable_tun_mode();
  env.set(platform::kElevationProgramVariable, (env.root() / "no-such-pkexec").string());
  enabled = enable_tun_mode();
  ASSERT_FALSE(enabled.ok());
  EXPECT_TRUE(enabled.error().display().starts_with("Permission denied: Failed to request elevation: "))
      << enabled.error().display();
}

}  // namespace
}  // namespace tv::system
