// Telling one running process from another that later got the same id (its start time and executable),
// and stopping a process only while it is still the one that was recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

#include "utils/result.h"

namespace tv::platform {

struct ProcessIdentity {
  std::uint64_t start_time = 0;  // in the system's clock ticks since boot
  std::string exe;               // the executable's path
  bool operator==(const ProcessIdentity&) const = default;
};

// The identity of a running process; nullopt when there is none with that id (or it cannot be read).
std::optional<ProcessIdentity> process_identity(pid_t pid);

// Whether a process with this id runs (exists and has not ended; a process that ended but is not yet reaped
// does not run).
bool process_running(pid_t pid);

// Tells when a process (any, not only a child) ends, at once, through a handle held from the moment it is made.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid);
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // False when no handle could be had (no such process, or a kernel without the facility).
  bool watching() const { return fd_ >= 0; }
  // Waits up to `limit`; true once the process has ended.
  bool ended_within(std::chrono::milliseconds limit) const;
  // True, without waiting, once the process has ended or begun to end: an ending process closes its files (its
  // listening sockets) before the handle tells its end.
  bool ending() const;

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
};

// Kills `pid` when it still has `identity`, and waits up to `grace` for it to be gone. True when it was
// killed; false when it was not that process (or no process at all); a failure text when the kill failed.
Result<bool> kill_if_same(pid_t pid, const ProcessIdentity& identity, std::chrono::milliseconds grace);

}  // namespace tv::platform
