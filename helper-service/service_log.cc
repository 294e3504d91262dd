#include "service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "utils/files.h"
#include "service_settings.h"

namespace tv::service {
namespace {

std::shared_ptr<const std::string> initial_path() {
  return std::make_shared<const std::string>(settings_from_env().log_path);
}

// Never destroyed, like the lock below: the core's output readers are detached threads that may still write its
// last lines while the process exits, after the destructors of ordinary statics have run.
std::atomic<std::shared_ptr<const std::string>>& log_path() {
  static auto* path = new std::atomic<std::shared_ptr<const std::string>>(initial_path());
  return *path;
}

long long unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void append(std::string_view tag, std::string_view message) {
  const std::string line = format_log_line(unix_seconds_now(), tag, message);
  // Writers on other threads wait while the file is turned over, so no line goes into the old file after it.
  static auto* turning = new std::mutex;
  std::lock_guard lock(*turning);
  auto file = open_log_file();
  if (!file) return;
  struct stat st {};
  if (::fstat(file->get(), &st) == 0 && st.st_size > 0 &&
      static_cast<unsigned long long>(st.st_size) + line.size() > kMaxLogBytes) {
    const auto path = log_path().load();
    if (::rename(path->c_str(), rotated_log_path(*path).c_str()) == 0) {
      file = open_log_file();
      if (!file) return;
    }
  }
  // One write per line so writers on other threads never interleave inside a line.
  [[maybe_unused]] const ssize_t written = ::write(file->get(), line.data(), line.size());
}

}  // namespace

void set_log_path(std::string path) {
  log_path().store(std::make_shared<const std::string>(std::move(path)));
}

Result<UniqueFd> open_log_file() {
  const auto path = log_path().load();
  // O_NONBLOCK keeps a planted FIFO from hanging the writer; the type check below then refuses it.
  UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                     0600));
  if (!fd.valid()) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // The log names users' files and carries the core's output: a file left readable by an older
  // version is closed to others before anything more goes in.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::fchmod(fd.get(), st.st_mode & 0700) != 0) {
    return fail(os_error_text(errno));
  }
  return fd;
}

std::string rotated_log_path(std::string_view path) { return std::string(path) + ".1"; }

std::string format_log_line(long long unix_seconds, std::string_view tag, std::string_view message) {
  std::string line = "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] ";
  line.append(tag).append(message).push_back('\n');
  return line;
}

void log_service(std::string_view message) { append("", message); }
void log_ipc(std::string_view message) { append("[IPC] ", message); }
void log_core(std::string_view message) { append("[CORE] ", message); }

}  // namespace tv::service
