// The helper service on Windows: the request table shared with the Linux form, the named-pipe server with
// the client over a real pipe, and the whole life under the Service Control Manager.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "core_slot.h"
#include "helper-service/protocol_cases.h"
#include "pipe_server.h"
#include "routine_exchange.h"
#include "service/pipe_client.h"
#include "svc_log.h"
#include "svc_protocol.h"
#include "utils/process.h"
#include "win_test_kit.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

bool process_running(unsigned long pid) {
  win32::Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

unsigned long pid_of(const std::string& status) {  // "Running|<pid>"
  return std::stoul(status.substr(status.find('|') + 1));
}

class ServiceParts : public testing::Test {
 protected:
  void SetUp() override {
    config = temp.text("runtime.yaml");
    std::ofstream(temp.path() / "runtime.yaml") << "mixed-port: 7890\n";
    core = win32::narrow((test::bin_dir() / "mihomo.exe").wstring());
    service::set_log_path(temp.text("service.log"));
  }
  std::string log() { return test::read_text(temp.path() / "service.log"); }

  TempDir temp;
  std::string config, core;
  // A pipe of this test's own.
  inline static std::atomic<int> pipes{0};
  const std::string name = "\\\\.\\pipe\\tv-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++pipes);
};

TEST_F(ServiceParts, AnswersTheSharedRequestTable) {
  service::CoreSlot slot(test::bin_dir());
  auto cases = test::protocol_reply_cases(config, core);
  // A core outside the installation folder is refused, naming the refused path.
  TempDir elsewhere;
  std::filesystem::copy_file(test::bin_dir() / "mihomo.exe", elsewhere.path() / "mihomo.exe");
  const std::string outside = service::reply_to(test::start_request_for(config, elsewhere.text("mihomo.exe")), slot);
  EXPECT_TRUE(outside.starts_with("ERR|Core binary is outside the installation folder: ")) << outside;
  EXPECT_TRUE(outside.ends_with("mihomo.exe")) << outside;
  // Of the installation's files only the core program is started: never the service itself.
  const std::string own = service::reply_to(
      test::start_request_for(config, win32::narrow((test::bin_dir() / "Tessavorn-service.exe").wstring())), slot);
  EXPECT_TRUE(own.starts_with("ERR|Core binary is not the core program: ")) << own;
  EXPECT_TRUE(own.ends_with("Tessavorn-service.exe")) << own;
  const std::string bin = service::reply_to(test::start_request_for(config, win32::narrow(test::bin_dir().wstring())), slot);
  EXPECT_TRUE(bin.starts_with("ERR|Core binary is not the core program: ")) << bin;
  // A folder named like the core passes the checks and fails to start.
  TempDir installed;
  std::filesystem::create_directory(installed.path() / "MIHOMO.exe");
  service::CoreSlot other(installed.path());
  const std::string folder = service::reply_to(test::start_request_for(config, installed.text("MIHOMO.exe")), other);
  EXPECT_TRUE(folder.starts_with("ERR|Failed to spawn core process: ")) << folder;
  for (const auto& c : cases) EXPECT_EQ(service::reply_to(c.request, slot), c.reply) << c.request;
  EXPECT_EQ(slot.status(), "Stopped");
  EXPECT_NE(log().find("[IPC] Received request: VERSION\n"), std::string::npos);
}

// The core's output and error readers log from threads of their own: every line arrives whole.
TEST_F(ServiceParts, LinesLoggedFromManyThreadsArriveWhole) {
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Lines of different lengths, so that one written over another shows.
      for (int i = 0; i < kLines; ++i) service::log_core(std::string(t * 7 + 1, 'a' + t) + " " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream lines(log());
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.insert(line.substr(line.find(']') + 2));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "[CORE] " + std::string(t * 7 + 1, 'a' + t) + " " + std::to_string(i);
      ASSERT_TRUE(seen.contains(line)) << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(ServiceParts, StartReplacesTheCoreAndCopiesItsOutput) {
  service::CoreSlot slot(test::bin_dir());
  const auto logged = [&](const std::string& line, size_t times) {
    return test::eventually([&] {
      const std::string text = log();
      size_t count = 0;
      for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++count;
      return count >= times;
    });
  };
  const auto core_printed = [&](size_t times) { return logged("last line without end\n", times); };
  ASSERT_EQ(service::reply_to(test::start_request_for(config, core) + "|ignored", slot), "OK|Started");
  // A core that has printed everything is waiting to be ended; its last line comes when its output closes.
  ASSERT_TRUE(test::eventually([&] { return log().find("a line on standard error") != std::string::npos; }));
  const std::string first = service::reply_to("STATUS", slot);
  ASSERT_TRUE(first.starts_with("OK|Running|")) << first;
  EXPECT_TRUE(process_running(pid_of(first.substr(3))));
  ASSERT_EQ(service::reply_to(test::start_request_for(config, core), slot), "OK|Started");
  const std::string second = service::reply_to("STATUS", slot);
  EXPECT_NE(second, first);
  EXPECT_FALSE(process_running(pid_of(first.substr(3))));
  EXPECT_TRUE(core_printed(1)) << log();
  ASSERT_TRUE(logged("a line on standard error", 2)) << log();
  // A refused request leaves the running core alone.
  EXPECT_EQ(service::reply_to(test::start_request_for(config + "x", core), slot), "ERR|Config file not found: " + config + "x");
  EXPECT_TRUE(process_running(pid_of(second.substr(3))));
  EXPECT_EQ(service::reply_to("STOP", slot), "OK|Stopped");
  EXPECT_FALSE(process_running(pid_of(second.substr(3))));
  EXPECT_EQ(service::reply_to("STOP", slot), "OK|Stopped");
  EXPECT_EQ(service::reply_to("STATUS", slot), "OK|Stopped");

  ASSERT_TRUE(core_printed(2)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("[CORE] Stopping existing core process...\n"), std::string::npos);
  EXPECT_NE(text.find("[CORE] [mihomo stdout] fake core started with 4 arguments\n"), std::string::npos);
  EXPECT_NE(text.find("[CORE] [mihomo stdout] arg 2: " + temp.text() + "\n"), std::string::npos);
  EXPECT_NE(text.find("[CORE] [mihomo stderr] a line on standard error\n"), std::string::npos);
  EXPECT_NE(text.find("[CORE] Core process started successfully\n"), std::string::npos);
}

// Wine runs every program as one user, so the rule is shown with callers named here; the pipe test below
// shows that a real client is told apart by its SID.
TEST_F(ServiceParts, OnlyItsStarterOrAnAdministratorControlsTheCore) {
  service::CoreSlot slot(test::bin_dir());
  const service::CoreCaller alice{"S-1-5-21-1-2-3-1001", false};
  const service::CoreCaller bob{"S-1-5-21-1-2-3-1002", false};
  const service::CoreCaller admin{"S-1-5-21-1-2-3-500", true};
  const std::string start = test::start_request_for(config, core);
  ASSERT_EQ(service::reply_to(start, slot, {}, alice), "OK|Started");
  const std::string running = service::reply_to("STATUS", slot);
  EXPECT_EQ(service::reply_to("STOP", slot, {}, bob), "ERR|The running core was started by another user");
  EXPECT_EQ(service::reply_to(start, slot, {}, bob), "ERR|The running core was started by another user");
  EXPECT_EQ(service::reply_to("STOP", slot, {}, service::CoreCaller{}), "ERR|The running core was started by another user");
  EXPECT_EQ(service::reply_to("STATUS", slot), running);
  EXPECT_TRUE(process_running(pid_of(running.substr(3))));
  EXPECT_EQ(service::reply_to("STOP", slot, {}, alice), "OK|Stopped");
  EXPECT_FALSE(process_running(pid_of(running.substr(3))));
  ASSERT_EQ(service::reply_to(start, slot, {}, alice), "OK|Started");
  EXPECT_EQ(service::reply_to(start, slot, {}, admin), "OK|Started");  // an administrator may replace it
  EXPECT_EQ(service::reply_to("STOP", slot, {}, alice), "ERR|The running core was started by another user");
  EXPECT_EQ(service::reply_to("STOP", slot, {}, admin), "OK|Stopped");
  EXPECT_NE(log().find("[CORE] The running core was started by another user: STOP from S-1-5-21-1-2-3-1002 refused\n"),
            std::string::npos);
}

TEST_F(ServiceParts, PipeServerServesClientsOneAtATimeAndStopsPromptly) {
  service::CoreSlot slot(test::bin_dir());
  std::atomic<bool> running{true};
  std::mutex seen_mutex;
  std::vector<service::CoreCaller> seen;
  service::PipeServer server(
      name, 500ms,
      [&](std::string_view request, const service::CoreCaller& caller, void* pipe) {
        {
          std::lock_guard lock(seen_mutex);
          seen.push_back(caller);
        }
        return service::reply_to(
            request, slot, [pipe](const std::string& path) { return service::client_may_read(pipe, path); }, caller);
      },
      service::is_routine_request);
  std::thread thread([&] { server.run(running); });

  service::PipeConfig client;
  client.socket_path = name;
  client.io_timeout = 10s;
  client.ready_limit = 20s;
  ASSERT_TRUE(service::wait_for_service_ipc(client));
  EXPECT_EQ(service::send_request("VERSION", client).value_or("failed"), "OK|0.1.0");
  auto started = service::start_core_via_service(config, core, client);
  ASSERT_TRUE(started) << started.error();
  auto status = service::query_status(client);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->starts_with("Running|")) << *status;
  EXPECT_TRUE(process_running(pid_of(*status)));

  // A client that connects and says nothing is dropped when its time is up; the next one is served.
  {
    win32::Handle silent;
    ASSERT_TRUE(test::eventually([&] {
      silent.reset(CreateFileW(win32::widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      return silent.valid();
    }));
    // While it holds the one instance, another client waits for its turn and then gets through.
    EXPECT_EQ(service::send_request("STATUS", client).value_or("failed"), "OK|" + *status);
  }
  // The client that started the core is known by its SID, and may stop it.
  std::string sid;
  {
    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    sid = seen.front().user;
    EXPECT_TRUE(sid.starts_with("S-1-5-")) << sid;
    for (const auto& caller : seen) EXPECT_EQ(caller.user, sid);
  }
  EXPECT_TRUE(service::stop_core_via_service(client));
  EXPECT_EQ(service::query_status(client).value_or("failed"), "Stopped");
  EXPECT_FALSE(process_running(pid_of(*status)));
  // Several clients at once are all served, one after another.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      if (service::send_request("VERSION", client).value_or("") == "OK|0.1.0") ++answered;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), 4);

  const auto stop_began = std::chrono::steady_clock::now();
  running.store(false);
  server.wake();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 5s);
  const std::string text = log();
  EXPECT_NE(text.find("[IPC] IPC loop iteration 1\n"), std::string::npos);
  EXPECT_NE(text.find("[IPC] Pipe created successfully, waiting for client...\n"), std::string::npos);
  // The silent client and the status queries are counted, and told before the next request of their user.
  const size_t silent_line = text.find("[IPC] Connections from " + sid + " sent no request in time: 1 in 1 s\n");
  const size_t watch_line = text.find("[IPC] STATUS from " + sid + " answered 2 times in ");
  ASSERT_NE(silent_line, std::string::npos) << text;
  ASSERT_NE(watch_line, std::string::npos) << text;
  EXPECT_NE(text.find(" s: OK|" + *status + "\n", watch_line), std::string::npos) << text;
  EXPECT_LT(std::max(silent_line, watch_line), text.find("[IPC] Received request: STOP\n"));
  EXPECT_EQ(text.find("Received request: STATUS"), std::string::npos) << text;
  EXPECT_NE(text.find("[IPC] Sending response: OK|0.1.0\n"), std::string::npos);
  EXPECT_NE(text.find("[IPC] IPC server stopped\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("IPC server thread exiting\n")) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The counts of the lines that begin with `head` and go on with a number, in the log's order.
std::vector<long long> counted(const std::string& text, const std::string& head) {
  std::vector<long long> counts;
  for (size_t at = 0; (at = text.find(head, at)) != std::string::npos; at += head.size()) {
    counts.push_back(std::stoll(text.substr(at + head.size())));
  }
  return counts;
}

// Opens the pipe and closes it at once, `times` times, each waiting for the one instance: clients that bring
// nothing. Answers how many got through before `limit`.
int connect_and_close(const std::string& name, int times, std::chrono::milliseconds limit) {
  const std::wstring wide = win32::widen(name);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int made = 0;
  while (made < times && std::chrono::steady_clock::now() < deadline) {
    win32::Handle pipe(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe.valid()) {
      ++made;
    } else if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(wide.c_str(), 50);
    } else {
      std::this_thread::yield();  // between two instances
    }
  }
  return made;
}

// While TUN is on the client asks STATUS every second, and any user may open the pipe at will: both are counted
// per user and burst, so neither pushes the requests that matter out of the log or grows it by the hour.
TEST_F(ServiceParts, TheStatusWatchAndClientsThatBringNothingAreCountedInTheLogsOrder) {
  service::CoreSlot slot(test::bin_dir());
  std::atomic<bool> running{true};
  std::string sid;
  service::PipeServer server(
      name, 2s,
      [&](std::string_view request, const service::CoreCaller& caller, void*) {
        sid = caller.user;
        return service::reply_to(request, slot, {}, caller);
      },
      service::is_routine_request);
  std::thread thread([&] { server.run(running); });
  service::PipeConfig client;
  client.socket_path = name;
  client.io_timeout = 10s;

  ASSERT_EQ(service::send_request("VERSION", client).value_or("failed"), "OK|0.1.0");
  const struct {
    int times;
    std::string reply;
  } watch[] = {{60, "OK|Stopped"}, {40, "OK|Running|"}};
  std::string running_reply;
  for (const auto& w : watch) {
    if (w.reply != "OK|Stopped") ASSERT_TRUE(service::start_core_via_service(config, core, client));
    for (int i = 0; i < w.times; ++i) {
      const std::string reply = service::send_request("STATUS", client).value_or("failed");
      ASSERT_TRUE(reply.starts_with(w.reply)) << reply;
      if (w.reply != "OK|Stopped") running_reply = reply;
    }
  }
  constexpr int kEmpty = 200;
  const int empty = connect_and_close(name, kEmpty, 60s);
  ASSERT_EQ(empty, kEmpty);
  ASSERT_TRUE(service::stop_core_via_service(client));
  running.store(false);
  server.wake();
  thread.join();

  const std::string text = log();
  ASSERT_TRUE(sid.starts_with("S-1-5-")) << sid;
  const std::string head = "] [IPC] STATUS from " + sid + " answered ";
  EXPECT_EQ(counted(text, head), (std::vector<long long>{60, 40})) << text;
  EXPECT_NE(text.find(" s: OK|Stopped\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" s: " + running_reply + "\n"), std::string::npos) << text;
  // Each burst is told before the next request of its user: the start's lines, then the stop's.
  EXPECT_LT(text.find(head), text.find("] [IPC] Received request: START|"));
  EXPECT_LT(text.rfind(head), text.find("] [IPC] Received request: STOP\n"));
  const auto closed = counted(text, "] [IPC] Connections from " + sid + " closed before a whole request: ");
  EXPECT_EQ(std::accumulate(closed.begin(), closed.end(), 0LL), kEmpty) << text;
  EXPECT_LE(closed.size(), 3u) << text;
  EXPECT_LT(text.rfind("closed before a whole request: "), text.find("] [IPC] Received request: STOP\n"));
  // The three requests that matter have lines of their own; nothing else does.
  EXPECT_EQ(occurrences(text, "] [IPC] Client connected\n"), 3u) << text;
  EXPECT_EQ(occurrences(text, "] [IPC] Client disconnected\n"), 3u) << text;
  EXPECT_EQ(occurrences(text, "] [IPC] IPC loop iteration "), 1u) << text;
  EXPECT_EQ(occurrences(text, "Received request: STATUS"), 0u) << text;
  EXPECT_EQ(occurrences(text, "ReadFile failed"), 0u) << text;
  EXPECT_EQ(occurrences(text, "ConnectNamedPipe failed"), 0u) << text;
  EXPECT_LT(text.size(), 4000u) << text;
}

TEST_F(ServiceParts, ClientWithoutAServerFailsInTime) {
  service::PipeConfig client;
  client.socket_path = "\\\\.\\pipe\\tv-test-nobody-" + std::to_string(GetCurrentProcessId());
  client.io_timeout = 200ms;
  client.ready_limit = 300ms;
  auto reply = service::send_request("VERSION", client);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Failed to connect to service: ")) << reply.error();
  auto ready = service::wait_for_service_ipc(client);
  ASSERT_FALSE(ready);
  EXPECT_TRUE(ready.error().starts_with("Service IPC not ready after ")) << ready.error();
  EXPECT_TRUE(ready.error().ends_with(" attempts (300ms). Pipe: " + client.socket_path)) << ready.error();
}

// The pipe's security descriptor parses and admits exactly SYSTEM, Administrators and authenticated users.
// Wine does not enforce it, so who may open the pipe cannot be shown here.
TEST(WinPipe, SecurityDescriptorAndModes) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(service::kPipeSecurity, SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 3);
  LocalFree(descriptor);
  EXPECT_EQ(service::pipe_open_mode(), static_cast<unsigned long>(PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE));
  EXPECT_EQ(service::pipe_mode(), static_cast<unsigned long>(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS));
}

Result<RunOutput> service_program(const std::string& action) {
  return run({win32::narrow((test::bin_dir() / "Tessavorn-service.exe").wstring()), action}, 60s);
}

// install -> pipe VERSION/START/STATUS/STOP -> uninstall, through the real Service Control Manager.
TEST(WinServiceLifecycle, InstallServeStopDelete) {
  [[maybe_unused]] auto leftover = service_program("uninstall");  // from an interrupted earlier run
  TempDir temp;
  const std::string config = temp.text("runtime.yaml");
  std::ofstream(temp.path() / "runtime.yaml") << "mixed-port: 7890\n";
  const std::string core = win32::narrow((test::bin_dir() / "mihomo.exe").wstring());

  auto installed = service_program("install");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->status.code, 0) << installed->err;
  EXPECT_EQ(installed->out, "Service installed and started successfully");

  service::PipeConfig client = service::pipe_config();
  client.ready_limit = 30s;
  client.io_timeout = 10s;
  ASSERT_TRUE(service::wait_for_service_ipc(client));
  EXPECT_EQ(service_program("status").value().out, "Running");
  auto again = service_program("install");
  EXPECT_EQ(again->status.code, 1);
  EXPECT_EQ(again->err, "Error: Service is already running");

  EXPECT_EQ(service::send_request("VERSION", client).value_or("failed"), "OK|0.1.0");
  auto started = service::start_core_via_service(config, core, client);
  ASSERT_TRUE(started) << started.error();
  const std::string status = service::query_status(client).value_or("failed");
  ASSERT_TRUE(status.starts_with("Running|")) << status;
  EXPECT_TRUE(process_running(pid_of(status)));
  // The client's status watch while TUN is on.
  constexpr int kWatch = 100;
  for (int i = 1; i < kWatch; ++i) ASSERT_EQ(service::query_status(client).value_or("failed"), status);
  EXPECT_TRUE(service::stop_core_via_service(client));
  EXPECT_EQ(service::query_status(client).value_or("failed"), "Stopped");
  EXPECT_FALSE(process_running(pid_of(status)));

  // A core still running when the service stops is ended with it.
  ASSERT_TRUE(service::start_core_via_service(config, core, client));
  const std::string last = service::query_status(client).value_or("failed");
  auto removed = service_program("uninstall");
  EXPECT_EQ(removed->status.code, 0) << removed->err;
  EXPECT_EQ(removed->out, "Service uninstalled successfully");
  EXPECT_TRUE(test::eventually([&] { return !process_running(pid_of(last)); }));
  EXPECT_TRUE(test::eventually([&] { return service_program("status").value().out == "NotInstalled"; }));
  auto gone = service_program("uninstall");
  EXPECT_EQ(gone->status.code, 1);
  EXPECT_EQ(gone->err, "Error: Failed to open service: IO error in winapi call");

  const std::string log = test::read_text(std::filesystem::path(L"C:\\Users\\Public\\quorvane-service.log"));
  const size_t run = log.rfind("service_main called\n");
  ASSERT_NE(run, std::string::npos);
  size_t at = run;
  for (const char* line : {"] Received stop/shutdown signal\n", "] [IPC] IPC server stopped\n",
                           "] IPC server thread exiting\n", "] service_main exiting\n"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  // The watch is one line, told before the stop that followed it; the start it watched keeps its lines.
  const std::string run_log = log.substr(run);
  const size_t watched = run_log.find("] [IPC] STATUS from S-1-5-");
  ASSERT_NE(watched, std::string::npos) << run_log;
  EXPECT_NE(run_log.find(" answered " + std::to_string(kWatch) + " times in ", watched), std::string::npos) << run_log;
  EXPECT_NE(run_log.find(" s: OK|" + status + "\n", watched), std::string::npos) << run_log;
  EXPECT_LT(run_log.find("] [IPC] Received request: START|"), watched);
  EXPECT_LT(watched, run_log.find("] [IPC] Received request: STOP\n"));
  EXPECT_EQ(run_log.find("Received request: STATUS"), std::string::npos);
}

}  // namespace
}  // namespace tv
