/*
 * Runs a single overlapped transfer and waits for whichever comes first: completion, the deadline
 * or the stop event. A transfer cut short is cancelled and drained before returning, because the
 * system may still be using the caller's buffer and the local OVERLAPPED.
 */
#include "platform/overlapped_io.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32_text.h"

namespace tv::win32 {

unsigned long ms_until(std::chrono::steady_clock::time_point deadline) {
  // Rounding up turns 0.4 ms left into 1, so a wait does not end before its deadline. The cap
  // keeps a distant deadline from becoming INFINITE.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<unsigned long>(std::clamp<long long>(left, 0, INFINITE - 1));
}

IoOutcome overlapped_io(void* handle, bool write, void* buffer, unsigned long length,
                        std::chrono::steady_clock::time_point deadline, void* stop_event) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return {0, GetLastError()};
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD bytes = 0;
  const BOOL done = write ? WriteFile(handle, buffer, length, &bytes, &overlapped)
                          : ReadFile(handle, buffer, length, &bytes, &overlapped);
  DWORD error = done ? 0 : GetLastError();
  if (error == ERROR_IO_PENDING) {
    HANDLE waits[2] = {event.get(), stop_event};
    // The lowest signalled index wins, so a transfer that completes together with a stop still
    // counts as completed.
    const DWORD waited = WaitForMultipleObjects(stop_event != nullptr ? 2 : 1, waits, FALSE, ms_until(deadline));
    if (waited != WAIT_OBJECT_0) {
      CancelIoEx(handle, &overlapped);
      GetOverlappedResult(handle, &overlapped, &bytes, TRUE);  // the buffer must outlive the cancelled call
      return {0, waited == WAIT_TIMEOUT ? static_cast<DWORD>(WAIT_TIMEOUT) : static_cast<DWORD>(ERROR_OPERATION_ABORTED)};
    }
    error = GetOverlappedResult(handle, &overlapped, &bytes, FALSE) ? 0 : GetLastError();
  } else if (error == 0) {
    GetOverlappedResult(handle, &overlapped, &bytes, FALSE);
  }
  return {bytes, error};
}

}  // namespace tv::win32
