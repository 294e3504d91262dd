#include "platform/process_identity.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "utils/files.h"

namespace tv::platform {

namespace {

std::optional<std::uint64_t> start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name in parentheses may hold blanks and parentheses itself: the fields start after the last ")".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Fields 3 (state) to 22 (start time).
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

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

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

ExitWatch::ExitWatch(pid_t pid) {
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
