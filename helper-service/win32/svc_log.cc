#include "svc_log.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tv::service {
namespace {

std::shared_ptr<const std::string> initial_path() {
  const char* value = std::getenv("TESSAVORN_SERVICE_LOG");
  return std::make_shared<const std::string>(value != nullptr && *value != '\0' ? value : kDefaultLogPath);
}

// Never destroyed, like the lock below: the core's output readers are detached threads that may still write its
// last lines while the process exits, after the destructors of ordinary statics have run.
std::atomic<std::shared_ptr<const std::string>>& path_slot() {
  static auto* path = new std::atomic<std::shared_ptr<const std::string>>(initial_path());
  return *path;
}

void append(std::string_view tag, std::string_view message) {
  auto file = open_log_file();
  if (!file) return;
  using namespace std::chrono;
  const long long now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::string line = format_log_line(now, tag, message);
  DWORD written = 0;
  // One write per line, one writer at a time: an append that is a seek and then a write (as under Wine) lets two
  // threads' lines land on the same offset, the shorter one over the longer.
  static auto* writing = new std::mutex;
  const std::lock_guard lock(*writing);
  WriteFile(file->get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void set_log_path(std::string path) { path_slot().store(std::make_shared<const std::string>(std::move(path))); }
std::string log_path() { return *path_slot().load(); }

Result<win32::Handle> open_log_file() {
  const std::wstring path = win32::widen(log_path());
  win32::Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return fail(win32::last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return fail(win32::last_error_text());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail("not a regular file");
  }
  return file;
}

std::string format_log_line(long long unix_seconds, std::string_view tag, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] ";
  line.append(tag).append(message).push_back('\n');
  return line;
}

void log_service(std::string_view message) { append("", message); }
void log_ipc(std::string_view message) { append("[IPC] ", message); }
void log_core(std::string_view message) { append("[CORE] ", message); }

}  // namespace tv::service
