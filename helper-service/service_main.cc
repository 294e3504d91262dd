/*
 * Runs the service from start to orderly stop. The main thread blocks the stop signals, builds the
 * core slot and the server, reports readiness, hands serving to a second thread and then waits for
 * a signal. The two threads share the running flag and the core slot, both of which outlive the
 * server thread because it is joined before they go out of scope.
 */
#include "service_main.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core_process.h"
#include "ipc_server.h"
#include "notify.h"
#include "protocol.h"
#include "service_log.h"

namespace tv::service {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void wait_for_stop_signal(const sigset_t& set) {
  int signal = 0;
  // sigwait returns an error number instead of setting errno; on failure the wait simply starts
  // again.
  while (sigwait(&set, &signal) != 0) {
  }
  log_service("Received stop/shutdown signal");
}

}  // namespace

void service_main(const Settings& settings) {
  log_service("service_main called");
  if (auto ran = run_service_inner(settings); !ran) log_service("Service error: " + ran.error());
  log_service("service_main exiting");
}

Status run_service_inner(const Settings& settings) {
  log_service("run_service_inner starting");
  log_service(std::string("Registering service control handler for: ") + kServiceName);
  // Blocked before any thread exists, so every thread inherits the mask and only sigwait sees them.
  const sigset_t signals = stop_signals();
  if (const int rc = pthread_sigmask(SIG_BLOCK, &signals, nullptr); rc != 0) {
    const std::string error = std::strerror(rc);
    log_service("Failed to register service control handler: " + error);
    return fail(error);
  }
  log_service("Service control handler registered");
  log_service("Status set to StartPending");

  log_service("Creating IPC server...");
  auto folder = own_installation_folder();
  if (!folder) return fail("Failed to find installation folder: " + folder.error());
  CoreSlot core(*folder);
  std::atomic<bool> running{true};
  IpcServer server(
      settings.socket_path, settings.io_timeout,
      [&core](std::string_view request, const Caller& caller) { return reply_to(request, caller, core); },
      is_routine_request);
  log_service("IPC server created");

  // A failure here returns before the server thread exists, so there is nothing to join yet.
  if (auto ready = notify_manager("READY=1"); !ready) {
    log_service("Failed to set Running status: " + ready.error());
    return fail("Failed to set service status: " + ready.error());
  }
  log_service("Status set to Running");

  log_service("Spawning IPC server thread...");
  std::thread server_thread([&] { server.run(running); });
  log_service("IPC server thread spawned");

  // A stop signal that came during startup has stayed pending since the mask was set, and is
  // picked up here at once.
  wait_for_stop_signal(signals);
  [[maybe_unused]] auto stopping = notify_manager("STOPPING=1");
  // The flag is cleared before the wake: the other way round, run() could wake, still find it set
  // and go back to waiting.
  running.store(false);
  server.wake();
  server_thread.join();
  // Comes after the join, when no request can start another core behind this call.
  core.kill_core_process();
  return {};
}

}  // namespace tv::service
