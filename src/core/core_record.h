// The record of the core child in the application data (its id and identity, and the client's), so that a
// client started after a crash can stop a core that an earlier client process left running.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/process_identity.h"

namespace tv::core {

// The metadata key of the record.
inline constexpr const char* kCoreProcessKey = "core_process";

struct CoreProcessRecord {
  pid_t pid = -1;
  platform::ProcessIdentity core;  // unknown (empty) for a core of the helper service
  pid_t client_pid = -1;
  platform::ProcessIdentity client;
  bool service = false;  // the helper service runs it: only the service can stop it
};

std::string write_core_record(const CoreProcessRecord& record);
std::optional<CoreProcessRecord> read_core_record(const std::string& text);

// Records the child `pid` (or with `service`, the helper service's core `pid`) as this client's core.
// Problems are logged; nothing fails.
void record_core_process(pid_t pid, bool service = false);
// Drops the record when it names `pid`.
void forget_core_process(pid_t pid);

enum class LeftCore {
  None,     // no recorded core runs
  Stopped,  // a core left by an earlier client process was stopped
  InUse,    // the recorded core belongs to a client process that still runs: not ours to stop
};

// Stops the recorded core when it still runs and the client that started it does not, after checking that
// the process is still that core (a core of the helper service: that the service still runs that process,
// which it is then asked to stop); logs what was done.
LeftCore stop_left_core();

}  // namespace tv::core
