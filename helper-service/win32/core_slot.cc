/*
 * Starts, replaces and stops the one core process the service looks after, and feeds its output to
 * the log. A start request first has its paths resolved and checked against the installation
 * folder, then takes the lock, ends the old core and spawns the new one with a pipe for each
 * output stream. A detached thread per pipe reads until the core's end closes. The process record
 * and its owner are shared by the request methods and are touched only under the lock.
 */
#include "core_slot.h"

#include <windows.h>

#include <thread>

#include "svc_log.h"
#include "utils/utf8.h"

namespace tv::service {
namespace fs = std::filesystem;
namespace {

bool exists_at(const std::string& path) {
  if (path.empty()) return false;
  return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The final path of what `path` names, links resolved, as the system reports it for an open handle.
Result<fs::path> canonical_of(const std::string& path) {
  // Asking for no access rights is enough to query the name, and the backup flag lets folders be
  // opened as well as files.
  win32::Handle file(CreateFileW(win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail(win32::last_error_text());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // On success n leaves out the terminator; when the buffer is too small, n is the size needed
    // with it. A 300-character path first returns 301, the buffer grows to 302, and the next round
    // returns 300.
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(win32::last_error_text());
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  // "\\?\C:\..." and "\\?\UNC\server\..." back to their ordinary forms.
  if (buffer.starts_with(L"\\\\?\\UNC\\")) {
    // The longer prefix is tested first because the plain one matches it too. Eight characters go
    // and two backslashes come back, so "\\?\UNC\server\share" becomes "\\server\share".
    buffer = L"\\\\" + buffer.substr(8);
  } else if (buffer.starts_with(L"\\\\?\\")) {
    buffer = buffer.substr(4);
  }
  return fs::path(buffer);
}

// An ordinal comparison does not depend on the locale, so the path checks give the same answer on
// every system.
bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Takes over pipe_handle, so the starter must give it up once the thread exists. A line may span
// several reads: after "ab\ncd" it logs "ab" and keeps "cd" until the rest comes or the pipe ends.
void read_core_output(HANDLE pipe_handle, const char* prefix) {
  win32::Handle pipe(pipe_handle);
  std::string pending;
  std::vector<char> buffer(8192);
  const auto emit = [prefix](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line that is not valid UTF-8 is dropped, not repaired.
    if (utf8::is_valid(line)) log_core(std::string(prefix) + std::string(line));
  };
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) break;
    pending.append(buffer.data(), n);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      emit(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) emit(pending);
}

// The end of a terminated process is waited for with a limit: a core the system has not ended by then must not
// leave the service unable to answer.
constexpr DWORD kEndLimitMs = 5000;

void end_process(HANDLE process) {
  // Termination is only requested here and the call returns at once, hence the wait. For a process
  // that has already ended, the wait returns immediately.
  TerminateProcess(process, 1);
  if (WaitForSingleObject(process, kEndLimitMs) != WAIT_OBJECT_0) {
    log_core("Core process did not end within " + std::to_string(kEndLimitMs / 1000) + " s of its termination");
  }
}

}  // namespace

fs::path installation_folder_of(const fs::path& service_program) {
  fs::path folder = service_program.parent_path();
  // The service program may sit one level down: "C:\App\sidecar\service.exe" gives "C:\App", and
  // so does "C:\App\service.exe".
  if (same_text_ignoring_case(folder.filename().wstring(), L"sidecar")) folder = folder.parent_path();
  return folder;
}

Result<fs::path> own_installation_folder() {
  auto program = win32::own_executable();
  if (!program) return fail(program.error());
  auto canonical = canonical_of(win32::narrow(program->wstring()));
  // The resolved path is preferred because start_core compares the folder with a resolved core
  // path; the unresolved one is the fallback.
  return installation_folder_of(canonical ? *canonical : *program);
}

// Compares part by part, so "C:\Apps2\x" is not inside "C:\Apps" as a plain prefix test would have
// it. A folder counts as lying inside itself. Normalizing folds ".." textually and resolves no
// links.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path normal_path = path.lexically_normal();
  auto p = normal_path.begin();
  const auto p_end = normal_path.end();
  const fs::path normal_folder = folder.lexically_normal();
  for (const auto& part : normal_folder) {
    if (part.empty()) continue;  // a trailing separator
    if (p == p_end) return false;
    if (!same_text_ignoring_case(p->wstring(), part.wstring())) {
      // "C:\" and "C:/" name the same root.
      const bool both_separators = (p->wstring() == L"\\" || p->wstring() == L"/") &&
                                   (part.wstring() == L"\\" || part.wstring() == L"/");
      if (!both_separators) return false;
    }
    ++p;
  }
  return true;
}

std::string config_folder_of(const std::string& config_path) {
  const fs::path path(win32::widen(config_path));
  // An empty path or a bare root such as "C:\" has nothing below the root to take a parent of.
  if (!path.has_relative_path()) return ".";
  return win32::narrow(path.parent_path().wstring());
}

std::vector<std::string> core_arguments(const std::string& core_path, const std::string& config_path) {
  return {core_path, "-d", config_folder_of(config_path), "-f", config_path};
}

CoreSlot::CoreSlot(fs::path installation_folder) : installation_folder_(std::move(installation_folder)) {}

CoreSlot::~CoreSlot() { kill_core_process(); }

Status CoreSlot::start_core(const std::string& config_path, const std::string& core_path, const ReadCheck& may_read,
                            const CoreCaller& caller) {
  log_core("start_core called: config=" + config_path + ", core=" + core_path);
  const auto refuse = [](std::string message) -> Status {
    log_core(message);
    return fail(std::move(message));
  };
  if (!exists_at(config_path)) return refuse("Config file not found: " + config_path);
  if (!exists_at(core_path)) return refuse("Core binary not found: " + core_path);
  auto core = canonical_of(core_path);
  if (!core) return refuse("Core binary cannot be resolved: " + core_path + ": " + core.error());
  if (!lies_inside(*core, installation_folder_)) {
    return refuse("Core binary is outside the installation folder: " + win32::narrow(core->wstring()));
  }
  // Of the installation's files only its own core program: never the service, another file there, nor a file of
  // the core's name in one of its subfolders.
  const fs::path folder = core->parent_path();
  // Each folder lying inside the other means they are the same one, under the same case and
  // separator rules as the check above.
  const bool own_folder = lies_inside(folder, installation_folder_) && lies_inside(installation_folder_, folder);
  if (!own_folder || !same_text_ignoring_case(core->filename().wstring(), kCoreProgramName)) {
    return refuse("Core binary is not the core program: " + win32::narrow(core->wstring()));
  }
  // The core runs with the service's rights: it only gets a configuration its caller could read itself.
  if (may_read) {
    if (auto readable = may_read(config_path); !readable) return refuse(readable.error());
  }

  // Held until the return, the wait for the old core included, so STOP and STATUS requests wait as
  // well. The file checks above run without it.
  std::lock_guard lock(mutex_);
  // Asked under the lock, so the owner cannot change between this answer and the replacement of
  // the core.
  if (!may_control(caller)) return refuse(kNotYourCore);
  if (core_) {
    log_core("Stopping existing core process...");
    end_process(core_->process.get());
  }
  const std::string config_dir = config_folder_of(config_path);
  log_core("Config dir: " + config_dir);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return refuse("Failed to spawn core process: " + win32::last_error_text());
  // Wrapped before the second pipe is made, so that a failure there closes this pair.
  win32::Handle out_r(out_read), out_w(out_write);
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return refuse("Failed to spawn core process: " + win32::last_error_text());
  win32::Handle err_r(err_read), err_w(err_write);
  // Only the write ends are meant for the core. If it inherited the read ends too, its pipes would
  // stay open even after the service had closed its own.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  // The checked final path is the one started, so a path swapped after the check is never run.
  const std::wstring application = core->wstring();
  // The first argument keeps the path as the caller wrote it, while the application name decides
  // which file runs. CreateProcessW may write into this buffer, so it must not be const.
  std::wstring command = win32::widen(win32::command_line(core_arguments(core_path, config_path)));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_w.get();
  startup.hStdError = err_w.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    return refuse("Failed to spawn core process: " + win32::last_error_text());
  }
  // The process handle also keeps Windows from giving this PID to another process while the record
  // lives.
  Record record{win32::Handle(info.hProcess), win32::Handle(info.hThread), info.dwProcessId, caller.user};
  // The service's own write ends must go, or the readers would never see the end of the pipe once
  // the core has exited.
  out_w.reset();
  err_w.reset();
  log_core("Core process spawned with PID: " + std::to_string(record.pid));
  try {
    std::thread(read_core_output, out_r.get(), "[mihomo stdout] ").detach();
    // Given up only after the thread has been created: if that throws, out_r still owns the handle
    // and closes it.
    out_r.release();
    std::thread(read_core_output, err_r.get(), "[mihomo stderr] ").detach();
    err_r.release();
  } catch (const std::system_error& e) {
    // A core whose output nobody reads would stall on a full pipe; it is not left running.
    end_process(record.process.get());
    return refuse(std::string("Failed to start core output reader: ") + e.what());
  }
  // Recorded only once both readers run, so a core that was ended for want of a reader never
  // becomes the current one.
  core_ = std::move(record);
  log_core("Core process started successfully");
  return {};
}

void CoreSlot::kill_core_process() {
  std::lock_guard lock(mutex_);
  if (!core_) return;
  end_process(core_->process.get());
  core_.reset();
}

std::string caller_name(const CoreCaller& caller) { return caller.user.empty() ? "an unknown user" : caller.user; }

// Expects mutex_ to be held and does not take it itself. With no core recorded, anybody may go
// ahead.
bool CoreSlot::may_control(const CoreCaller& caller) const {
  if (!core_) return true;
  // A zero wait only looks: a timeout means the process has not ended yet.
  const bool running = WaitForSingleObject(core_->process.get(), 0) == WAIT_TIMEOUT;
  return may_control_core(running, core_->owner, caller);
}

Status CoreSlot::stop_core_for(const CoreCaller& caller) {
  std::lock_guard lock(mutex_);
  if (!may_control(caller)) {
    log_core(std::string(kNotYourCore) + ": STOP from " + caller_name(caller) + " refused");
    return fail(kNotYourCore);
  }
  // Stopping when there is no core succeeds, so a repeated STOP does no harm.
  if (!core_) return {};
  end_process(core_->process.get());
  core_.reset();
  return {};
}

std::string CoreSlot::status() {
  std::lock_guard lock(mutex_);
  return core_ ? "Running|" + std::to_string(GetProcessId(core_->process.get())) : "Stopped";
}

}  // namespace tv::service
