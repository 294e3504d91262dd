// The real program under the stand-in service manager, driven the way the client drives it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "service_log.h"
#include "service_test_kit.h"
#include "utils/base64.h"
#include "utils/process.h"

namespace tv::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install);
    fs::create_directories(units);
    fs::copy_file(test::bin_dir() / "Tessavorn-service", program);
    fs::copy_file(test::standin_dir() / "fakecore", core);
    test::write_text(config, "mode: rule\n");
    ::setenv("TESSAVORN_SERVICE_SOCKET", socket.c_str(), 1);
    ::setenv("TESSAVORN_SERVICE_LOG", (dir / "service.log").c_str(), 1);
    ::setenv("TESSAVORN_SYSTEMCTL", (test::standin_dir() / "systemctl").c_str(), 1);
    ::setenv("TESSAVORN_UNIT_DIR", units.c_str(), 1);
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("INVOCATION_ID");
  }
  void TearDown() override {
    // Never leave a service behind, whatever the test did.
    [[maybe_unused]] auto stopped = tv::run({test::standin_dir() / "systemctl", "stop", "Tessavorn_service.service"}, 10s);
  }

  RunOutput action(std::vector<std::string> args) {
    // The program's path goes in front as the command to run. The child inherits the environment
    // set in SetUp, which is how it finds the private paths.
    args.insert(args.begin(), program.string());
    auto ran = tv::run(args, 30s);
    EXPECT_TRUE(ran.ok());
    // If the program could not be run, the failure is already noted, and the empty output lets the
    // test go on to its own checks.
    return ran ? *ran : RunOutput{};
  }
  std::string ask(std::string_view request) { return test::exchange(socket, request).value_or("no reply"); }
  std::string start_request(const fs::path& cfg, const fs::path& exe) {
    return "START|" + base64_encode(cfg.string()) + "|" + base64_encode(exe.string());
  }
  std::string log() const { return test::read_text(dir / "service.log"); }
  // Takes the digits after the last '|': "OK|Running|42" gives 42. The reply has to be a running
  // status, since stoi throws on "OK|Stopped".
  static pid_t pid_in(const std::string& reply) { return std::stoi(reply.substr(reply.rfind('|') + 1)); }

  // Declared before the paths below, which are built from it in this order.
  test::TempDir dir;
  fs::path install = dir / "inst";
  fs::path units = dir / "units";
  fs::path program = install / "Tessavorn-service";
  fs::path core = install / "mihomo";
  fs::path config = dir / "config.yaml";
  std::string socket = (dir / "run" / "Tessavorn_service.sock").string();
};

TEST_F(ServiceProgram, InstallServeAndUninstall) {
  auto status = action({"status"});
  EXPECT_EQ(status.out, "NotInstalled");
  EXPECT_EQ(status.status.code, 0);

  auto installed = action({"install"});
  EXPECT_EQ(installed.out, "Service installed and started successfully");
  EXPECT_EQ(installed.status.code, 0);
  EXPECT_NE(test::read_text(units / "Tessavorn_service.service").find("ExecStart=" + program.string() + "\n"),
            std::string::npos);
  EXPECT_EQ(action({"status"}).out, "Running");
  // A second install of a running service is an error and not a silent success.
  auto again = action({"install"});
  EXPECT_EQ(again.err, "Error: Service is already running");
  EXPECT_EQ(again.status.code, 1);

  EXPECT_EQ(ask("VERSION"), "OK|0.1.0");
  // Only the core program of the installation is started: never the service itself.
  const std::string own = fs::canonical(program).string();
  EXPECT_EQ(ask(start_request(config, program)), "ERR|Core binary is not the core program: " + own);
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  EXPECT_EQ(ask(start_request(config, core)), "OK|Started");
  const std::string running = ask("STATUS");
  ASSERT_TRUE(running.starts_with("OK|Running|")) << running;
  const pid_t first = pid_in(running);
  // The core's output reaches the log by way of the service, so it may come later than the reply.
  // The folder it prints shows that the core runs in the folder of its configuration.
  EXPECT_TRUE(test::wait_until([&] { return log().find("[CORE] [mihomo stdout] dir=" + dir.path().string()) != std::string::npos; }));
  // The content of the configuration must not appear in the log.
  EXPECT_EQ(log().find("mode: rule"), std::string::npos);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ask("STOP"), "OK|Stopped");
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  // Signal 0 delivers nothing and only asks whether the process exists, so a failure here means
  // that the core is gone.
  EXPECT_NE(::kill(first, 0), 0);

  // A core still running when the service goes away goes with it.
  EXPECT_EQ(ask(start_request(config, core)), "OK|Started");
  const pid_t second = pid_in(ask("STATUS"));
  auto removed = action({"uninstall"});
  EXPECT_EQ(removed.out, "Service uninstalled successfully");
  EXPECT_EQ(removed.status.code, 0);
  EXPECT_FALSE(fs::exists(units / "Tessavorn_service.service"));
  EXPECT_NE(::kill(second, 0), 0);
  EXPECT_EQ(action({"status"}).out, "NotInstalled");
  const std::string text = log();
  const size_t signal = text.rfind("] Received stop/shutdown signal\n");
  ASSERT_NE(signal, std::string::npos);
  // Each search starts where the one before it matched, which checks the order too. A miss carries
  // through, since a search from npos finds nothing, so the one check at the end covers the chain.
  const size_t stopped = text.find("] [IPC] IPC server stopped\n", signal);
  const size_t exiting = text.find("] IPC server thread exiting\n", stopped);
  const size_t ended = text.find("] service_main exiting\n", exiting);
  EXPECT_TRUE(stopped != std::string::npos && exiting != std::string::npos && ended != std::string::npos) << text;

  auto missing = action({"uninstall"});
  EXPECT_EQ(missing.err, "Error: Failed to open service: IO error in systemctl call");
  EXPECT_EQ(missing.status.code, 1);
}

TEST_F(ServiceProgram, InstallStartsAStoppedService) {
  ASSERT_EQ(action({"install"}).status.code, 0);
  // Stopped through the manager and not by uninstall, so the unit stays and the status is Stopped
  // rather than NotInstalled.
  ASSERT_TRUE(tv::run({test::standin_dir() / "systemctl", "stop", "Tessavorn_service.service"}, 10s).ok());
  EXPECT_EQ(action({"status"}).out, "Stopped");
  auto restarted = action({"install"});
  EXPECT_EQ(restarted.out, "Service already exists, starting...\nService started successfully");
  EXPECT_EQ(restarted.status.code, 0);
  EXPECT_EQ(ask("VERSION"), "OK|0.1.0");
}

TEST_F(ServiceProgram, ConsoleActionsReportAMissingManager) {
  ::setenv("TESSAVORN_SYSTEMCTL", (dir / "no-such-program").c_str(), 1);
  for (const char* word : {"status", "install", "uninstall"}) {
    auto ran = action({word});
    EXPECT_EQ(ran.err, "Error: Failed to connect to service manager: IO error in systemctl call") << word;
    EXPECT_EQ(ran.status.code, 1);
  }
  // Help needs no manager and works although the systemctl path leads nowhere.
  auto usage = action({"--help"});
  EXPECT_EQ(usage.status.code, 0);
  EXPECT_TRUE(usage.out.starts_with("Tessavorn Service\n\nUsage:\n"));
}

TEST_F(ServiceProgram, RunFromAConsoleFailsWithoutTheServiceManager) {
  // No argument, an empty one and "run" all ask for the service itself. SetUp has removed
  // INVOCATION_ID and NOTIFY_SOCKET, so nothing suggests that a manager started the program.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {""}, {"run"}}) {
    auto ran = action(args);
    EXPECT_EQ(ran.err, "Error: Failed to start service dispatcher: IO error in systemctl call");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.status.code, 1);
  }
  const std::string text = log();
  EXPECT_NE(text.find("] Service starting, SERVICE_NAME=Tessavorn_service\n["), std::string::npos) << text;
  // The failure must be the last line of the log, and no socket may be left behind.
  EXPECT_TRUE(text.ends_with("] Failed to start service dispatcher: IO error in systemctl call\n")) << text;
  EXPECT_FALSE(fs::exists(socket));
}

// The service run in the foreground, as the manager runs it, for the refusal paths. It runs in a folder of its
// own, which it must leave as it found it: everything it writes goes to its log.
class RunningService : public ServiceProgram {
 protected:
  void SetUp() override {
    // The folders, the copied programs and the environment have to be in place before the service
    // is started.
    ServiceProgram::SetUp();
    fs::create_directories(workdir);
    start_service();
  }
  void TearDown() override { stop_service(); }

  void start_service() {
    ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);  // as the manager starts it
    SpawnOptions options;
    options.cwd = workdir;
    // The child takes its environment at this call, so INVOCATION_ID can be removed right after it
    // and does not reach programs run later.
    auto spawned = tv::spawn({program.string(), "run"}, std::move(options));
    ::unsetenv("INVOCATION_ID");
    ASSERT_TRUE(spawned.ok());
    service.emplace(std::move(*spawned));
    // An answer shows that the service is listening before the test sends anything of its own.
    ASSERT_EQ(ask("VERSION"), "OK|0.1.0");
  }
  void stop_service() {
    // Tests may stop the service themselves; TearDown then finds nothing left to do.
    if (!service) return;
    service->terminate();
    auto ended = service->wait_for(10s);
    // Forgotten before the assertions, as a failed one returns from here and TearDown would
    // otherwise try to stop the same child again.
    service.reset();
    ASSERT_TRUE(ended.has_value());
    // The service has to handle the termination signal and exit with 0; being killed by a signal
    // fails here and prints its number.
    EXPECT_EQ(ended->code, 0) << "signal " << ended->signal.value_or(0);
    std::string strays;
    // Names whatever was left in the working folder, so a failure shows which files they are.
    for (const auto& entry : fs::directory_iterator(workdir)) strays += " " + entry.path().filename().string();
    EXPECT_EQ(strays, "");
  }

  fs::path workdir = dir / "work";
  std::optional<Child> service;
};

TEST_F(RunningService, RefusesCoresOutsideAndForeignOrLinkedConfigurations) {
  fs::create_symlink(config, dir / "link.yaml");
  // Lies inside the installation folder but leads out of it. The core's path is judged after links
  // are followed, so it gets the same refusal as /bin/sleep itself.
  fs::create_symlink("/bin/sleep", install / "escape");
  EXPECT_EQ(ask(start_request(config, "/bin/sleep")),
            "ERR|Core binary is outside the installation folder: /usr/bin/sleep");
  EXPECT_EQ(ask(start_request(config, install / "escape")),
            "ERR|Core binary is outside the installation folder: /usr/bin/sleep");
  // The configuration behind this link is a good one; it is refused for the link alone.
  EXPECT_EQ(ask(start_request(dir / "link.yaml", core)),
            "ERR|Config file is reached through a symbolic link: " + (dir / "link.yaml").string());
  EXPECT_EQ(ask("START|L3RtcA|"), "ERR|Invalid config path: Invalid base64: Invalid padding");
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
}

TEST_F(RunningService, ASilentClientDoesNotStopASecondOne) {
  const int silent = test::connect_to(socket);
  ASSERT_GE(silent, 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ask("VERSION"), "OK|0.1.0");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  ::close(silent);
}

// Root's tests act as two other users against the running service.
class RunningServiceForUsers : public RunningService {
 protected:
  // The skip returns before the service is started, so TearDown finds none to stop.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    RunningService::SetUp();
  }
  // A folder and a configuration in it that belong to `uid`.
  fs::path config_of(uid_t uid) {
    const fs::path folder = dir / ("u" + std::to_string(uid));
    fs::create_directories(folder);
    // Nobody but the owner and root can enter the folder, so what the service reads in it does not
    // depend on the rights of other users.
    fs::permissions(folder, fs::perms(0700));
    const fs::path file = folder / "config.yaml";
    test::write_text(file, "mode: rule\n");
    EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
    EXPECT_EQ(::chown(file.c_str(), uid, uid), 0);
    return file;
  }
  std::string ask_as(uid_t uid, std::string_view request) { return test::ask_as(uid, socket, request); }
  const uid_t owner = 4242, other = 4343;
};

TEST_F(RunningServiceForUsers, AcceptsOnlyTheCallersOwnConfigurationInItsOwnFolder) {
  const fs::path mine = config_of(owner);
  const std::string refused = ask_as(other, start_request(mine, core));
  // The other user has to pass through the folders above the socket. Where their permissions
  // forbid it, no reply comes back and nothing can be tested.
  if (refused == "no reply") GTEST_SKIP() << "the test folder is not reachable for other users";
  EXPECT_EQ(refused, "ERR|Config file is not owned by the caller: " + mine.string());
  // Root's own configuration is root's alone.
  EXPECT_EQ(ask_as(other, start_request(config, core)), "ERR|Config file is not owned by the caller: " + config.string());
  EXPECT_EQ(ask("STATUS"), "OK|Stopped");
  EXPECT_EQ(ask_as(owner, start_request(mine, core)), "OK|Started");
  EXPECT_TRUE(test::wait_until(
      [&] { return log().find("[mihomo stdout] dir=" + mine.parent_path().string() + "\n") != std::string::npos; }));
}

TEST_F(RunningServiceForUsers, OnlyTheStarterOrRootStopsOrReplacesTheCore) {
  const std::string started = ask_as(owner, start_request(config_of(owner), core));
  if (started == "no reply") GTEST_SKIP() << "the test folder is not reachable for other users";
  ASSERT_EQ(started, "OK|Started");
  const std::string running = ask("STATUS");
  ASSERT_TRUE(running.starts_with("OK|Running|")) << running;
  EXPECT_EQ(ask_as(other, "STOP"), "ERR|The running core was started by another user");
  // Starting a core would replace the running one, so START is refused to the other user just as
  // STOP is.
  EXPECT_EQ(ask_as(other, start_request(config_of(other), core)), "ERR|The running core was started by another user");
  EXPECT_EQ(ask_as(other, "STATUS"), running);
  // Both refusals must have left the owner's core alive, under the same pid.
  EXPECT_EQ(::kill(pid_in(running), 0), 0);
  EXPECT_EQ(ask_as(owner, "STOP"), "OK|Stopped");
  EXPECT_NE(::kill(pid_in(running), 0), 0);
  // Once the owner has stopped the core the slot belongs to nobody, and the other user may start
  // one.
  EXPECT_EQ(ask_as(other, start_request(config_of(other), core)), "OK|Started");
  EXPECT_EQ(ask("STOP"), "OK|Stopped");  // root may always stop it
  const std::string text = log();
  EXPECT_NE(text.find("] [IPC] Received request from uid 4343: STOP\n"), std::string::npos);
  EXPECT_NE(text.find("] [IPC] Received request from uid 0: STOP\n"), std::string::npos);
}

// While TUN is on the client asks STATUS every second, and any local user may connect at will: an hour of
// the one and ten seconds of empty connections from another user (from this one without root) leave the
// core's start in the log, and take a few lines of it.
TEST_F(RunningService, AnHourOfTheStatusWatchAndAFloodOfEmptyConnectionsKeepTheCoreStartInTheLog) {
  const std::string uid = std::to_string(::geteuid());
  ASSERT_EQ(ask(start_request(config, core)), "OK|Started");
  const std::string start_line = "] [IPC] Received request from uid " + uid + ": START|";
  ASSERT_NE(log().find(start_line), std::string::npos);
  const std::string running = ask("STATUS");
  ASSERT_TRUE(running.starts_with("OK|Running|")) << running;
  constexpr int kWatch = 3600;
  // Starts at 1 because the STATUS above was the first ask, which makes 3600 in all. They run back
  // to back, not a second apart.
  for (int i = 1; i < kWatch; ++i) ASSERT_EQ(ask("STATUS"), running);

  long long flood = 0;
  std::string flooder = uid;
  if (::geteuid() == 0) {
    // The flood runs in a child under uid 4343, which sends back the number of its connections as
    // text through `out`.
    const std::string made = test::as_user(4343, [&](int out) {
      const std::string count = std::to_string(test::flood_empty_connections(socket, 10s));
      [[maybe_unused]] auto n = ::write(out, count.data(), count.size());
    });
    // When the child failed or made no connection, `flooder` stays this user and the flood below
    // is made from here.
    if (made != "child failed" && made != "0") {
      flood = std::stoll(made);
      flooder = "4343";
    }
  }
  if (flooder == uid) flood = test::flood_empty_connections(socket, 10s);
  ASSERT_GT(flood, 0);
  // Still served, and its lines end the bursts before them.
  EXPECT_TRUE(test::wait_until([&] { return ask("VERSION") == "OK|0.1.0"; }));
  // Every connection of the flood is counted: taken and closed empty, or refused for want of room.
  const auto all_lines = [&] { return test::read_text(rotated_log_path((dir / "service.log").string())) + log(); };
  // Adds up the numbers of both kinds of line for the flooding user only, so connections of this
  // test under another uid do not count.
  const auto counted = [&](const std::string& text) {
    long long sum = 0;
    for (const std::string& head : {"] [IPC] Connections from uid " + flooder + " closed before a whole request: ",
                                    "] [IPC] No room for another connection from uid " + flooder + ": "}) {
      for (size_t at = 0; (at = text.find(head, at)) != std::string::npos; at += head.size()) {
        sum += std::stoll(text.substr(at + head.size()));
      }
    }
    return sum;
  };
  // The sum must match exactly: a connection missed or counted twice would fail. It is polled
  // because the last burst is told only after a quiet spell.
  EXPECT_TRUE(test::wait_until([&] { return counted(all_lines()) == flood; }, 10s)) << counted(all_lines());

  const std::string older = test::read_text(rotated_log_path((dir / "service.log").string()));
  const std::string text = older + log();
  EXPECT_NE(text.find(start_line), std::string::npos);
  EXPECT_NE(text.find("] [CORE] start_core called: config=" + config.string()), std::string::npos);
  // One line covers the whole watch, since the reply never changed and the asks came without a
  // pause.
  const std::string watched = "] [IPC] STATUS from uid " + uid + " answered " + std::to_string(kWatch) + " times in ";
  // On failure only the last 4000 bytes are shown; the condition keeps the start from wrapping
  // below zero for a shorter log.
  EXPECT_NE(text.find(watched), std::string::npos) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  EXPECT_TRUE(older.empty()) << "the log never turned over";
  // Thousands of STATUS requests and the flood together take less than 20,000 bytes, which keeps
  // the core's start from being pushed out.
  EXPECT_LT(text.size(), 20'000u);
}

// The core's output is still being read and logged while the service ends: the readers must neither crash it
// nor write anywhere but the log.
TEST_F(RunningService, EndsCleanlyWhileTheCoreFloodsTheLog) {
  test::write_text(config, "busy\n");
  for (int round = 0; round < 5; ++round) {
    // The first round uses the service that SetUp started.
    if (round > 0) {
      ASSERT_NO_FATAL_FAILURE(start_service());
    }
    ASSERT_EQ(ask(start_request(config, core)), "OK|Started");
    ASSERT_TRUE(test::wait_until([&] { return log().find("[CORE] [mihomo stdout] busy\n") != std::string::npos; }));
    // A failed assertion inside stop_service returns only from that function, so the wrapper is
    // needed to end the test as well.
    ASSERT_NO_FATAL_FAILURE(stop_service());
    // The exit code and the stray files are checked without ending stop_service, so a failure
    // there is caught here before another round begins.
    if (HasFailure()) return;
  }
}

TEST_F(RunningService, LogsRequestsOnOneLineWithTheCallerAndKeepsTheLogPrivate) {
  // The reply carries the control characters unchanged and only the first field, without "|x". The
  // log shows the whole request, with the control characters escaped.
  EXPECT_EQ(ask("BOGUS\r[1] [IPC] forged\x1b[2J|x"), "ERR|Unknown command: BOGUS\r[1] [IPC] forged\x1b[2J");
  const std::string uid = std::to_string(::geteuid());
  const std::string text = log();
  EXPECT_NE(text.find("] [IPC] Received request from uid " + uid + ": BOGUS\\r[1] [IPC] forged\\x1B[2J|x\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] [IPC] Sending response: ERR|Unknown command: BOGUS\\r[1] [IPC] forged\\x1B[2J\n"),
            std::string::npos);
  // A raw carriage return or escape byte could make the log look different on a terminal from what
  // it holds, so neither may be in it.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "service.log").c_str(), &st), 0);
  // Only the owner of the log may read it, although any user's requests end up there.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tv::service
