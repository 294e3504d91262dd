#include "core/core_lifecycle.h"

#include <signal.h>

#include <atomic>
#include <future>

#include "core/config_path.h"
#include "core/fastest_node.h"
#include "core/core_fixture.h"

namespace tv::core {
namespace {

using namespace test_support;

class CoreLifecycle : public CoreTest {};

TEST_F(CoreLifecycle, InitialStatusIsNotRunningWithNullsInOrder) {
  // Compared as text, so the order of the keys and the explicit nulls are checked along with the
  // values.
  auto status = core_manager().status();
  EXPECT_EQ(core_status_json(status).dump(),
            R"({"running":false,"mode":"NotRunning","version":null,"uptime":null,"service_mode":false})");
  EXPECT_FALSE(check_core_alive());
}

TEST_F(CoreLifecycle, StartWithSubscriptionRunsOnFreshRuntimeConfigThenStopKillsTheChild) {
  const int port = test::closed_loopback_port();
  write("sub.yaml", subscription(port));
  // An old runtime file with a marker. The marker must be missing after the start, which shows
  // that the file was made anew from sub.yaml and not reused.
  write("runtime.yaml", "stale: true\n");

  auto started = start_core(state, hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->mode, CoreMode::Sidecar);
  EXPECT_EQ(started->version, "v1.0.0-standin");
  // Uptime is in whole seconds, so a status taken right after the start gives 0 and not null.
  EXPECT_EQ(started->uptime, 0u);
  EXPECT_FALSE(started->service_mode);
  EXPECT_TRUE(state.connected.get());
  EXPECT_EQ(announcements(), std::vector<bool>{true});

  // The client talks to the controller named by the regenerated file, with its secret.
  auto api = core_manager().api_client();
  EXPECT_EQ(api.base_url(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(api.secret(), std::optional<std::string>("tsecret"));
  auto runtime = read_file(app_dir() / "runtime.yaml");
  ASSERT_TRUE(runtime.ok());
  EXPECT_EQ(runtime->find("stale"), std::string::npos);
  EXPECT_TRUE(check_core_alive());
  EXPECT_EQ(core_version().value(), "v1.0.0-standin");

  // The id is read while the core runs, because the manager gives it up on stop and the checks
  // after the stop still need it.
  auto pid = core_manager().child_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(live_core_children(), std::vector<pid_t>{*pid});

  auto stopped = stop_core(state, hooks);
  EXPECT_EQ(core_status_json(stopped).dump(),
            R"({"running":false,"mode":"NotRunning","version":null,"uptime":null,"service_mode":false})");
  EXPECT_FALSE(state.connected.get());
  EXPECT_EQ(announcements(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(gone_within(*pid, 2s));
  EXPECT_TRUE(live_core_children().empty());
}

TEST_F(CoreLifecycle, WithoutSubscriptionAnExistingRuntimeConfigIsUsedAsItIs) {
  const int port = test::closed_loopback_port();
  // Kept in a variable so that the file can be compared byte for byte after the start. A second
  // call of subscription() could name another mixed port.
  const std::string text = subscription(port);
  write("runtime.yaml", text);
  auto started = start_core(state, hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_file(app_dir() / "runtime.yaml").value(), text);
  EXPECT_EQ(core_manager().api_client().base_url(), "http://127.0.0.1:" + std::to_string(port));
}

TEST_F(CoreLifecycle, RestartReplacesTheChildAndReloadTalksToTheRunningCore) {
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  const auto first = core_manager().child_pid();

  EXPECT_TRUE(reload_config(false).ok());
  EXPECT_TRUE(reload_config(true).ok());

  auto restarted = restart_core(state, hooks);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_EQ(restarted->mode, CoreMode::Sidecar);
  const auto second = core_manager().child_pid();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(gone_within(*first, 2s));
  EXPECT_EQ(live_core_children(), std::vector<pid_t>{*second});
  // The restart adds a single true. No false is announced between the two cores, so a listener
  // does not see the connection drop.
  EXPECT_EQ(announcements(), (std::vector<bool>{true, true}));

  stop_core(state, hooks);
  EXPECT_FALSE(reload_config(false).ok());
}

TEST_F(CoreLifecycle, OverlappingStartsLeaveExactlyOneCore) {
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  // Both starts may overlap in any order. Each has to report success, yet a single child may
  // remain, and it must be the one the manager knows. Both results are collected before the
  // children are counted.
  auto a = std::async(std::launch::async, [&] { return start_core(state, hooks); });
  auto b = std::async(std::launch::async, [&] { return start_core(state, hooks); });
  auto first = a.get();
  auto second = b.get();
  EXPECT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(second.ok()) << second.error();
  const auto pid = core_manager().child_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(live_core_children(), std::vector<pid_t>{*pid});
}

TEST_F(CoreLifecycle, NoCoreBesideTheClientIsNotFound) {
  set_client_dir_for_tests(env.root() / "empty-bin");
  const auto cwd = std::filesystem::current_path();
  // The search also looks under the working directory, so it moves to a root without a core. It is
  // put back before the first ASSERT, which would leave the test early and keep the wrong
  // directory for later ones.
  std::filesystem::current_path(env.root());
  auto started = start_core(state, hooks);
  auto restarted = restart_core(state, hooks);
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), app::AppError::core_not_found().display());
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.error(), app::AppError::core_not_found().display());
  // A failed start or restart leaves no trace: the flag stays false and nothing is announced.
  EXPECT_FALSE(state.connected.get());
  EXPECT_TRUE(announcements().empty());
}

TEST_F(CoreLifecycle, CoreThatNeverListensFailsAfterTheLimitAndLeavesNoChild) {
  write("runtime.yaml", subscription(test::closed_loopback_port(), "x-test-never-listen: true\n"));
  shorten_readiness(800ms);
  const auto start = std::chrono::steady_clock::now();
  auto started = start_core(state, hooks);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), app::AppError::core_api_unavailable().display());
  // At least 800 ms shows that the limit was waited out. Less than 4 s shows that the shortened
  // limit was used and not the 5 s from SetUp.
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 4s);
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
  EXPECT_FALSE(core_manager().child_pid().has_value());
  EXPECT_TRUE(live_core_children().empty());
  EXPECT_FALSE(state.connected.get());
  EXPECT_TRUE(announcements().empty());
}

TEST_F(CoreLifecycle, CoreThatExitsAtOnceNeverCountsAsRunning) {
  // The child is gone before its controller could answer, so the start must fail with the same
  // error as for a silent core and must not report the short-lived process as running.
  write("runtime.yaml", subscription(test::closed_loopback_port(), "x-test-exit-code: 3\n"));
  shorten_readiness(500ms);
  auto started = start_core(state, hooks);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), app::AppError::core_api_unavailable().display());
  EXPECT_FALSE(core_manager().status().running);
  EXPECT_TRUE(live_core_children().empty());
}

TEST_F(CoreLifecycle, ControllerRefusingTheSecretIsNotReady) {
  // The client reads the secret from the file; a core that wants another one answers 401 to every probe.
  const int port = test::closed_loopback_port();
  write("runtime.yaml", subscription(port));
  ASSERT_TRUE(start_core(state, hooks).ok());
  // The core keeps "tsecret" and the client is given another secret, which produces the same
  // mismatch from the other side. The process stays alive, so the failures below come from the
  // refused probes alone.
  core_manager().set_api("http://127.0.0.1:" + std::to_string(port), std::string("wrong"));
  auto ready = core_manager().wait_for_ready(300ms);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), app::AppError::core_api_unavailable());
  EXPECT_FALSE(check_core_alive());
}

// A core that exits by itself ends the connection: not running, connected false, the desktop proxy put back and
// the page told, once each; nothing starts it again by itself.
TEST_F(CoreLifecycle, CoreThatDiesByItselfEndsTheConnection) {
  std::atomic<int> restores{0};
  // Set before the start, since the hooks are handed over there. The counter is atomic because the
  // call can come from the thread that notices the exit.
  hooks.restore_desktop = [&] { ++restores; };
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  // Taken before the crash, so that the manager can be asked afterwards about this very run.
  const auto run = core_manager().run_number();
  const auto pid = core_manager().child_pid();
  ASSERT_TRUE(pid.has_value());
  // The stand-in crashes on this signal: the moment is the test's, not a timer's.
  ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
  ASSERT_TRUE(gone_within(*pid, 15s));
  // The process can vanish before its end has been handled, so the second announcement is waited
  // for separately. By then the desktop must be restored and the flag cleared, as the checks below
  // do not wait again.
  ASSERT_TRUE(test::wait_until([&] { return announcements().size() == 2; }, 5s));
  EXPECT_EQ(announcements(), (std::vector<bool>{true, false}));
  EXPECT_EQ(restores.load(), 1);
  EXPECT_FALSE(state.connected.get());
  auto status = core_manager().status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.mode, CoreMode::NotRunning);
  EXPECT_FALSE(core_manager().child_pid().has_value());
  EXPECT_FALSE(core_manager().still_running(run));
  EXPECT_EQ(core_manager().run_number(), 0u);
  EXPECT_FALSE(check_core_alive());
  // Having no core is not an error for the version query: it succeeds with an empty value.
  ASSERT_TRUE(core_version().ok());
  EXPECT_FALSE(core_version().value().has_value());
  EXPECT_TRUE(live_core_children().empty());

  // A stop asked for is no exit by itself: nothing more is announced than the stop's own, and the desktop goes
  // back once more, since the core it pointed at is gone.
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  stop_core(state, hooks);
  // The counts carry on from the first half: the new start and stop add true and false, and
  // restores go from 1 to 2. A stop also handled as a crash would add more.
  EXPECT_EQ(announcements(), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(restores.load(), 2);
}

TEST_F(CoreLifecycle, WaitApiReadyMakesOneAttemptWithZeroLimitAndAnswersTrueForARunningCore) {
  test::HttpTestServer refusing;
  std::atomic<int> probes{0};
  refusing.server().Get("/version", [&](const httplib::Request&, httplib::Response& res) {
    ++probes;
    res.status = 503;
  });
  refusing.start();
  core_manager().set_api(refusing.url(), std::nullopt);
  // A limit of zero still allows one attempt, so the counter stands at exactly 1 before the timed
  // part begins.
  EXPECT_FALSE(wait_api_ready(0ms));
  EXPECT_EQ(probes.load(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_api_ready(450ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  EXPECT_GE(probes.load(), 1 + 2);  // a probe every 200 ms until one ends past the limit
  // With instant answers the probes fall at about 0, 200, 400 and 600 ms, and the last one is past
  // 450 ms, which gives four. Slower answers give fewer, hence the range from two to four on top
  // of the first probe.
  EXPECT_LE(probes.load(), 1 + 4);

  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  // The start has pointed the client at the core's own controller in place of the refusing server,
  // so one attempt is enough.
  EXPECT_TRUE(wait_api_ready(0ms));
}

TEST_F(CoreLifecycle, WaitApiReadyBoundsAnyLimitItIsGiven) {
  test::HttpTestServer controller;
  std::atomic<int> probes{0};
  controller.server().Get("/version", [&](const httplib::Request&, httplib::Response& res) {
    // The count goes up before the test, so probes 1 and 2 get 503 and probe 3 gets the version.
    if (++probes % 3 != 0) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"version":"v1"})", "application/json");
  });
  controller.start();
  core_manager().set_api(controller.url(), std::nullopt);
  // The longest limit still waits for the answer on the third probe; a negative one is no limit at all.
  EXPECT_TRUE(wait_api_ready(std::chrono::milliseconds::max()));
  EXPECT_EQ(probes.load(), 3);
  // Starting again from 0 makes the next probe number 1, which is refused. A single attempt
  // therefore has to answer false.
  probes = 0;
  EXPECT_FALSE(wait_api_ready(std::chrono::milliseconds::min()));
  EXPECT_EQ(probes.load(), 1);
}

TEST_F(CoreLifecycle, FastestNodeIsTheUrlTestGroupsCurrentMember) {
  // Without a core the call succeeds and holds a JSON null, so callers need not treat this as a
  // failure.
  EXPECT_EQ(get_fastest_node().value(), nullptr);
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  auto fastest = get_fastest_node();
  ASSERT_TRUE(fastest.ok()) << fastest.error();
  // The last history entries are 45 for "HK 01" and 25 for "JP 01". The delay reported is that 25,
  // not the older 60 or the configured 30, and the group is the url-test one and not the select
  // group "Proxy".
  EXPECT_EQ(fastest->dump(), R"({"name":"JP 01","delay":25,"group":"Auto"})");
}

TEST_F(CoreLifecycle, ActiveConfigPathPrefersRuntimeThenSubscriptionThenDefault) {
  // The default path is returned although this test writes no file there. The files added below
  // stay in place, so each new answer shows which one takes precedence.
  EXPECT_EQ(core_config_path().value(), app_dir() / "mihomo" / "config.yaml");
  write("sub.yaml", "a: 1\n");
  EXPECT_EQ(core_config_path().value(), app_dir() / "sub.yaml");
  write("runtime.yaml", "a: 1\n");
  EXPECT_EQ(core_config_path().value(), app_dir() / "runtime.yaml");
}

}  // namespace
}  // namespace tv::core
