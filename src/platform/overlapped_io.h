// One read or write on a handle opened for overlapped I/O, bounded by a deadline: what both ends of the
// service pipe use so no exchange can hang.
#pragma once

#include <chrono>
#include <cstdint>

namespace tv::win32 {

struct IoOutcome {
  unsigned long bytes = 0;
  unsigned long error = 0;  // 0 on success; ERROR_MORE_DATA keeps the bytes read; WAIT_TIMEOUT when time ran out
};

// Reads (write = false) or writes once; `stop_event`, when given, ends the wait early like the deadline.
IoOutcome overlapped_io(void* handle, bool write, void* buffer, unsigned long length,
                        std::chrono::steady_clock::time_point deadline, void* stop_event = nullptr);

// Milliseconds until `deadline`, at least 0.
unsigned long ms_until(std::chrono::steady_clock::time_point deadline);

}  // namespace tv::win32
