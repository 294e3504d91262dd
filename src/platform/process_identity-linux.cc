#include "platform/process_identity.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "utils/files.h"

namespace tv::platform {

namespace {

// The fields of /proc/<pid>/stat from the third (the state) on; empty when it cannot be read.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The name in parentheses may hold blanks and parentheses itself: the fields start after the last ")".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream stream(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(std::move(field));
  return fields;
}

// Field `index` (counted from 1, as the kernel's documentation does) as a number.
std::optional<std::uint64_t> stat_number(const std::vector<std::string>& fields, std::size_t index) {
  if (index < 3 || fields.size() < index - 2) return std::nullopt;
  try {
    return std::stoull(fields[index - 3]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ended_state(const std::vector<std::string>& fields) {
  return fields.empty() || fields[0] == "Z" || fields[0] == "X";
}

std::optional<std::uint64_t> start_time_of(pid_t pid) { return stat_number(stat_fields(pid), 22); }

std::optional<std::string> exe_of(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

bool gone(pid_t pid, const ProcessIdentity& identity) { return process_identity(pid) != identity; }

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto start = start_time_of(pid);
  auto exe = exe_of(pid);
  if (!start || !exe) return std::nullopt;
  return ProcessIdentity{*start, std::move(*exe)};
}

bool process_running(pid_t pid) { return pid > 0 && !ended_state(stat_fields(pid)); }

ExitWatch::ExitWatch(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
  if (pid > 0) fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
}

ExitWatch::~ExitWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ExitWatch::ended_within(std::chrono::milliseconds limit) const {
  if (fd_ < 0) return false;
  pollfd watch{fd_, POLLIN, 0};
  const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
  return ready > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool ExitWatch::ending() const {
  if (ended_within(std::chrono::milliseconds(0))) return true;
  if (pid_ <= 0) return true;
  // The kernel marks the process as exiting (PF_EXITING in the flags, field 9) before it closes its files.
  constexpr std::uint64_t kExiting = 0x4;
  const auto fields = stat_fields(pid_);
  // Hidden from this user (another user's process under a hiding /proc): the handle alone tells.
  if (fields.empty()) return !watching();
  if (ended_state(fields)) return true;
  const auto flags = stat_number(fields, 9);
  return flags && (*flags & kExiting) != 0;
}

Result<bool> kill_if_same(pid_t pid, const ProcessIdentity& identity, std::chrono::milliseconds grace) {
  if (pid <= 0) return false;
  // Holding a pidfd first, a process that ends and whose id is reused after the check is never signalled.
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno == ESRCH) return false;
#endif
  if (process_identity(pid) != identity) {
    if (pidfd >= 0) ::close(pidfd);
    return false;
  }
  int rc = -1;
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#endif
  if (pidfd < 0) rc = ::kill(pid, SIGKILL);
  if (rc != 0 && errno != ESRCH) {
    const int error = errno;
    if (pidfd >= 0) ::close(pidfd);
    return fail(os_error_text(error));
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // A dying process loses its executable link before it closes its descriptors: only the pidfd turning
  // readable says it has ended, its listening ports closed.
  if (pidfd >= 0) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
  } else {
    while (!gone(pid, identity) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

}  // namespace tv::platform
