#include "core/core_manager.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>

#include <cerrno>

#include "core/exit_cleanup.h"
#include "core/core_fixture.h"
#include "support/log_capture.h"
#include "utils/process.h"

namespace tv::core {
namespace {

using namespace test_support;

class CoreManagerTest : public CoreTest {};

TEST_F(CoreManagerTest, StopWithNothingRunningChangesNothing) {
  core_manager().stop();
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
}

// The manager believes in a service that is not there, since the fixture's socket path leads
// nowhere. The stop cannot reach it and must still clear the mode and the uptime.
TEST_F(CoreManagerTest, StopInServiceModeWithServiceGoneStillEndsNotRunning) {
  core_manager().note_service_started();
  auto status = core_manager().status();
  EXPECT_TRUE(status.running);
  EXPECT_TRUE(status.service_mode);
  EXPECT_EQ(status.uptime, 0u);
  core_manager().stop();
  EXPECT_EQ(core_manager().status().mode, CoreMode::NotRunning);
  EXPECT_FALSE(core_manager().status().uptime.has_value());
}

TEST_F(CoreManagerTest, StatusWithoutAnsweringControllerHasNoVersionButUptimeTruncates) {
  core_manager().set_api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  core_manager().note_service_started();
  // 1100 ms are cut down to 1 whole second. The extra 100 ms keep the reading clear of the step
  // from 0 to 1.
  std::this_thread::sleep_for(1100ms);
  auto status = core_manager().status();
  // Running follows from the noted mode and not from the controller, so a closed port costs only
  // the version.
  EXPECT_TRUE(status.running);
  EXPECT_FALSE(status.version.has_value());
  EXPECT_EQ(status.uptime, 1u);
  EXPECT_EQ(core_status_debug(status),
            "CoreStatus { running: true, mode: Service, version: none, uptime: 1, service_mode: true }");
}

TEST_F(CoreManagerTest, CopiesOfTheClientKeepTheirSettings) {
  core_manager().set_api("http://127.0.0.1:1/", std::string("a"));
  // The copy is taken before the settings change and must keep the old address and secret. The
  // trailing slash given above is dropped from the base address.
  auto before = core_manager().api_client();
  core_manager().set_api("http://127.0.0.1:2", std::nullopt);
  EXPECT_EQ(before.base_url(), "http://127.0.0.1:1");
  EXPECT_EQ(before.secret(), std::optional<std::string>("a"));
  EXPECT_EQ(core_manager().api_client().base_url(), "http://127.0.0.1:2");
  EXPECT_FALSE(core_manager().api_client().secret().has_value());
}

TEST_F(CoreManagerTest, MissingConfigFileStartsNothing) {
  // The configuration is checked before the program is launched, so the program path is never used
  // and need not exist.
  auto started = core_manager().start_sidecar("/unused", app_dir() / "nope.yaml");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), app::AppError::config_not_found((app_dir() / "nope.yaml").string()));
  EXPECT_TRUE(live_core_children().empty());
}

TEST_F(CoreManagerTest, StartBeforeSetupHasNoHandle) {
  // The file has to exist here, or the start would end with the missing configuration and not get
  // as far as the handle.
  write("c.yaml", "a: 1\n");
  app::reset_global_app_handle_for_tests();
  auto started = core_manager().start_sidecar("/unused", app_dir() / "c.yaml");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), app::AppError::runtime("AppHandle not initialized"));
}

TEST_F(CoreManagerTest, ReadinessWithZeroLimitMakesNoProbe) {
  auto ready = core_manager().wait_for_ready(0ms);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), app::AppError::core_api_unavailable());
}

TEST_F(CoreManagerTest, ExitCleanupKillsAChildCore) {
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  // Read before the cleanup, after which the manager no longer knows the child.
  const auto pid = core_manager().child_pid().value();
  cleanup_core_on_exit();
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
  EXPECT_TRUE(gone_within(pid, 2s));
}

TEST_F(CoreManagerTest, AKillThatFailsIsLoggedAsAFailure) {
  test::LogCapture log(env.tmp() / "logs", "tessavorn::core");
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  ASSERT_TRUE(start_core(state, hooks).ok());
  const pid_t pid = core_manager().child_pid().value();
  const std::string id = std::to_string(pid);

  // Applies to signals sent through the child helper, so the stop fails as if it were not
  // permitted. It is set back to 0 straight away, or the second stop below would fail too.
  fail_child_signals_for_tests(EPERM);
  core_manager().stop();
  fail_child_signals_for_tests(0);
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
  EXPECT_EQ(log.count("WARN Failed to kill sidecar (PID: " + id + "): Operation not permitted (os error 1)"), 1u);
  EXPECT_EQ(log.count_starting("INFO Sidecar killed"), 0u);
  // This direct call is not touched by the forced failure. Success with signal 0 means that the
  // core still exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the core was never signalled";

  // The handle is released either way; the core is ended here by hand.
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone_within(pid, 5s));

  ASSERT_TRUE(start_core(state, hooks).ok());
  const auto next = core_manager().child_pid().value();
  core_manager().stop();
  EXPECT_EQ(log.count("INFO Sidecar killed (PID: " + std::to_string(next) + ")"), 1u);
  EXPECT_TRUE(gone_within(next, 5s));
}

// A helper service stand-in: counts STATUS requests and reports "Running" for the first `running_replies`.
class FakeService {
 public:
  // Answers "Running" to the first `running_replies` STATUS requests and "Stopped" to later ones.
  // The process id in the path keeps parallel test processes apart, but two instances at once in
  // one process would share the path.
  explicit FakeService(int running_replies) : running_replies_(running_replies) {
    path_ = (std::filesystem::temp_directory_path() / ("tv-svc-" + std::to_string(::getpid()) + ".sock")).string();
    // A socket file left behind would make bind fail.
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminator. The zeroed address provides it, as long as the path is shorter
    // than sun_path.
    path_.copy(address.sun_path, path_.size());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::listen(listener_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Accept fails once the destructor shuts the listener down, and this is how the thread
        // ends.
        if (fd < 0) return;
        char buffer[4096];
        auto n = ::read(fd, buffer, sizeof buffer);
        std::string request(buffer, n > 0 ? std::size_t(n) : 0);
        std::string reply = "OK|Stopped";
        // The counter moves only for STATUS, because the comparison on the left is tested first.
        // With running_replies 2, requests 1 and 2 get "Running" and request 3 gets "Stopped".
        if (request == "STATUS" && ++statuses_ <= running_replies_) reply = "OK|Running|77";
        if (request == "STOP") ++stops_;
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  ~FakeService() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept; without it this join would wait forever. The
    // descriptor is closed only after the thread has finished using it.
    thread_.join();
    ::close(listener_);
    std::filesystem::remove(path_);
  }
  service::PipeConfig config() const {
    service::PipeConfig config;
    config.socket_path = path_;
    config.io_timeout = 1s;
    return config;
  }
  int statuses() const { return statuses_; }
  int stops() const { return stops_; }

 private:
  int running_replies_;
  std::string path_;
  int listener_ = -1;
  // Started in the constructor's body, when the counters declared below it already exist.
  std::thread thread_;
  std::atomic<int> statuses_{0};
  std::atomic<int> stops_{0};
};

TEST_F(CoreManagerTest, ExitCleanupInServiceModeTurnsTunOffStopsAndPollsUntilStopped) {
  test::HttpTestServer controller;
  std::atomic<int> patches{0};
  std::string patch_body;
  controller.server().Patch("/configs", [&](const httplib::Request& req, httplib::Response& res) {
    // Stored before the counter goes up. The test reads the counter first, so the plain string is
    // complete when it is compared.
    patch_body = req.body;
    ++patches;
    res.status = 204;
  });
  controller.start();
  core_manager().set_api(controller.url(), std::nullopt);
  core_manager().note_service_started();

  FakeService service(2);
  ExitCleanupOptions options;
  options.pipe = service.config();
  cleanup_core_on_exit(options);
  EXPECT_EQ(patches.load(), 1);
  EXPECT_EQ(patch_body, R"({"tun":{"enable":false}})");
  EXPECT_EQ(service.stops(), 1);
  // Two replies say "Running" and the third says "Stopped", so polling must end after exactly
  // three requests.
  EXPECT_EQ(service.statuses(), 3);
  // The service was told to stop its core: the run is over, so nothing later takes TUN for still running.
  EXPECT_EQ(core_manager().mode(), CoreMode::NotRunning);
}

TEST_F(CoreManagerTest, ExitCleanupPollIsBoundedAndAMissingServiceEndsItAtOnce) {
  // Nothing listens here, so the request to turn TUN off fails. The cleanup has to go on to the
  // service all the same.
  core_manager().set_api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  core_manager().note_service_started();
  // More "Running" replies than the poll can use up, so only its own time limit can end it.
  FakeService stuck(1000);
  ExitCleanupOptions options;
  options.pipe = stuck.config();
  auto start = std::chrono::steady_clock::now();
  cleanup_core_on_exit(options);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 3s);
  // At least 15 requests in less than 3 s means that polls are on average under 200 ms apart.
  EXPECT_GE(stuck.statuses(), 15);

  options.pipe.socket_path = (env.root() / "gone.sock").string();
  start = std::chrono::steady_clock::now();
  cleanup_core_on_exit(options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
}  // namespace tv::core
