/*
 * Ties the process to the Service Control Manager. The dispatcher runs service_main, whose inner
 * function registers the control handler, reports the service as running and serves the pipe from
 * a second thread. It then blocks on the shutdown channel until the handler sends a message, and
 * only afterwards stops the server and kills the core. The handler does no teardown itself, so it
 * returns quickly while the slow work stays on service_main's thread.
 */
#include "service_run.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core_slot.h"
#include "pipe_server.h"
#include "routine_exchange.h"
#include "scm.h"
#include "svc_log.h"
#include "svc_protocol.h"

namespace tv::service {
namespace {

// The shutdown channel: empty messages from the control handler to the service main.
class ShutdownChannel {
 public:
  // Counts messages, so a stop sent before receive() starts waiting is not lost; a second stop
  // merely leaves the count at 1.
  void send() {
    std::lock_guard lock(mutex_);
    ++pending_;
    cv_.notify_all();
  }
  void receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return pending_ > 0; });
    --pending_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned long pending_ = 0;
};

SERVICE_STATUS_HANDLE g_status_handle = nullptr;

// Uses g_status_handle, so registration must come first. The hint is in milliseconds: 10000 tells
// the manager that a pending state may last ten seconds.
bool report(DWORD state, DWORD accepted, DWORD wait_hint_ms) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = wait_hint_ms;
  return SetServiceStatus(g_status_handle, &status) != 0;
}

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  if (control_stops(control)) {
    log_service("Received stop/shutdown signal");
    static_cast<ShutdownChannel*>(context)->send();
  }
  return control_result(control);
}

Status run_service_inner() {
  log_service("run_service_inner starting");
  // Declared before registration because the handler receives its address as context.
  ShutdownChannel channel;
  log_service(std::string("Registering service control handler for: ") + kServiceName);
  const std::wstring name = win32::widen(kServiceName);
  g_status_handle = RegisterServiceCtrlHandlerExW(name.c_str(), control_handler, &channel);
  if (g_status_handle == nullptr) {
    log_service(std::string("Failed to register service control handler: ") + kManagerError);
    return fail(kManagerError);
  }
  log_service("Service control handler registered");
  if (!report(SERVICE_START_PENDING, 0, 10000)) {
    log_service(std::string("Failed to set StartPending status: ") + kManagerError);
    return fail(std::string("Failed to set service status: ") + kManagerError);
  }
  log_service("Status set to StartPending");

  log_service("Creating IPC server...");
  auto folder = own_installation_folder();
  CoreSlot core(folder ? *folder : std::filesystem::path());
  std::atomic<bool> running{true};
  // The request callback holds `core` by reference, so `core` is declared first and outlives the
  // server.
  PipeServer server(
      kPipeName, std::chrono::seconds(5),
      [&core](std::string_view request, const CoreCaller& caller, void* pipe) {
        return reply_to(request, core, [pipe](const std::string& path) { return client_may_read(pipe, path); }, caller);
      },
      is_routine_request);
  log_service("IPC server created");
  if (!report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0)) {
    log_service(std::string("Failed to set Running status: ") + kManagerError);
    return fail(std::string("Failed to set service status: ") + kManagerError);
  }
  log_service("Status set to Running");

  log_service("Spawning IPC server thread...");
  std::thread server_thread([&] { server.run(running); });
  log_service("IPC server thread spawned");

  channel.receive();
  report(SERVICE_STOP_PENDING, 0, 10000);
  // Cleared before wake(), so a server roused by it finds the flag already false. The join then
  // ensures that run() has returned before the core is killed.
  running.store(false);
  server.wake();
  server_thread.join();
  core.kill_core_process();
  // Logged before the stopped report, since the process may end soon after the manager sees that
  // state.
  log_service("service_main exiting");
  report(SERVICE_STOPPED, 0, 0);
  return {};
}

void WINAPI service_main(DWORD, LPWSTR*) {
  log_service("service_main called");
  if (auto ran = run_service_inner(); !ran) {
    log_service("Service error: " + ran.error());
    log_service("service_main exiting");
  }
}

}  // namespace

bool control_stops(unsigned long control) {
  return control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN;
}

// Interrogation succeeds without a new report, while a pause request, for example, gets
// ERROR_CALL_NOT_IMPLEMENTED.
unsigned long control_result(unsigned long control) {
  if (control_stops(control) || control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

Status run_dispatcher() {
  log_service(std::string("Service starting, SERVICE_NAME=") + kServiceName);
  static std::wstring name = win32::widen(kServiceName);
  // The null row marks the end of the table.
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const std::string failure = std::string("Failed to start service dispatcher: ") + kManagerError;
    log_service(failure);
    return fail(failure);
  }
  return {};
}

}  // namespace tv::service
