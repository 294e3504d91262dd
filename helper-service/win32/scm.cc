/*
 * Registers, starts, stops, deletes and queries one Windows service through the Service Control
 * Manager. Install, uninstall and status follow the same path: connect to the manager, open or
 * create the service with just the rights that action needs, then act on its current state.
 * Progress goes to the caller's stream as plain lines, while failures come back as a Status naming
 * the step that failed. The handles are scoped objects, so an early return at a failing step still
 * closes what was opened, the service before its manager.
 */
#include "scm.h"

#include <windows.h>

#include <thread>

#include "platform/win32_text.h"

namespace tv::service {
namespace {

// Owns a Service Control Manager handle.
class ScHandle {
 public:
  // Takes ownership of `handle`; null, as the open and create calls return on failure, is allowed
  // and tests false.
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Widened once, on first use; the reference stays valid for the life of the process, so its
// c_str() may be passed straight to the API.
const std::wstring& service_name() {
  static const std::wstring name = win32::widen(kServiceName);
  return name;
}

// `step` brings its own ": ", giving for example "Failed to open service: IO error in winapi
// call".
Status manager_failure(const char* step) { return fail(std::string(step) + kManagerError); }

Result<DWORD> query_state(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return fail(std::string("Failed to query service status: ") + kManagerError);
  return status.dwCurrentState;
}

// Opens its own handle because the one install_service holds has only SERVICE_QUERY_STATUS, which
// does not permit a start. Success means the manager accepted the start, not that the service has
// reached Running.
Status start_existing(std::ostream& out) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return manager_failure("Failed to connect to service manager: ");
  ScHandle service(OpenServiceW(manager.get(), service_name().c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return manager_failure("Failed to open service: ");
  auto state = query_state(service.get());
  if (!state) return fail(state.error());
  // Reached from install_service only if the service began running after that function saw it
  // stopped.
  if (*state == SERVICE_RUNNING) {
    out << "Service is already running\n";
    return {};
  }
  if (!StartServiceW(service.get(), 0, nullptr)) return manager_failure("Failed to start service: ");
  out << "Service started successfully\n";
  return {};
}

}  // namespace

std::string binary_path_value(std::string_view program) { return win32::quote_argument(program); }

std::string state_name(unsigned long state) {
  switch (state) {
    case SERVICE_STOPPED: return "Stopped";
    case SERVICE_START_PENDING: return "Starting";
    case SERVICE_STOP_PENDING: return "Stopping";
    case SERVICE_RUNNING: return "Running";
    case SERVICE_CONTINUE_PENDING: return "Resuming";
    case SERVICE_PAUSE_PENDING: return "Pausing";
    case SERVICE_PAUSED: return "Paused";
    default: return "Unknown";
  }
}

Status install_service(std::ostream& out) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return manager_failure("Failed to connect to service manager: ");
  {
    ScHandle existing(OpenServiceW(manager.get(), service_name().c_str(), SERVICE_QUERY_STATUS));
    if (existing) {
      auto state = query_state(existing.get());
      if (!state) return fail(state.error());
      if (*state == SERVICE_RUNNING) return fail("Service is already running");
      if (*state == SERVICE_STOPPED) {
        out << "Service already exists, starting...\n";
        return start_existing(out);
      }
      // A pending or paused service: the creation below fails because it exists.
    }
  }
  auto program = win32::own_executable();
  if (!program) return fail("Failed to get current exe path: " + program.error());
  // Only the program is registered, without arguments. The quotes matter for a path with spaces:
  // unquoted, C:\Program Files\x.exe could be taken as C:\Program with arguments.
  const std::wstring binary = win32::widen(binary_path_value(win32::narrow(program->wstring())));
  const std::wstring display = win32::widen(kDisplayName);
  ScHandle service(CreateServiceW(manager.get(), service_name().c_str(), display.c_str(),
                                  SERVICE_START | SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                  SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return manager_failure("Failed to create service: ");
  // Not const, since SERVICE_DESCRIPTIONW holds a pointer to mutable text; it must outlive the
  // call below.
  std::wstring description = win32::widen(kDescription);
  SERVICE_DESCRIPTIONW info{description.data()};
  // A failure here leaves the service registered but not started; a later install finds it stopped
  // and starts it.
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
    return manager_failure("Failed to set service description: ");
  }
  if (!StartServiceW(service.get(), 0, nullptr)) return manager_failure("Failed to start service: ");
  out << "Service installed and started successfully\n";
  return {};
}

Status uninstall_service(std::ostream& out) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return manager_failure("Failed to connect to service manager: ");
  ScHandle service(OpenServiceW(manager.get(), service_name().c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return manager_failure("Failed to open service: ");
  auto state = query_state(service.get());
  if (!state) return fail(state.error());
  // A refused stop ends the uninstall with the service still registered.
  if (*state != SERVICE_STOPPED) {
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return manager_failure("Failed to stop service: ");
    // ControlService does not wait for the service to finish stopping, so it gets a second to do
    // so.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // This marks the service for deletion; the manager removes the entry once it has stopped and all
  // open handles to it are closed.
  if (!DeleteService(service.get())) return manager_failure("Failed to delete service: ");
  out << "Service uninstalled successfully\n";
  return {};
}

Status print_service_status(std::ostream& out) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return manager_failure("Failed to connect to service manager: ");
  ScHandle service(OpenServiceW(manager.get(), service_name().c_str(), SERVICE_QUERY_STATUS));
  // A failed open is an answer here, not an error: it prints NotInstalled and returns success.
  if (!service) {
    out << "NotInstalled\n";
    return {};
  }
  auto state = query_state(service.get());
  if (!state) return fail(state.error());
  out << state_name(*state) << "\n";
  return {};
}

}  // namespace tv::service
