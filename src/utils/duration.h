// Durations that callers give in whole milliseconds (command arguments), bounded before they meet std::chrono:
// a huge value would overflow a clock reading or wrap to a negative duration, and a wait that long would hold
// a worker for good.
#pragma once

#include <chrono>
#include <cstdint>

namespace tv {

// The longest a caller may have one wait or time limit last.
inline constexpr std::chrono::milliseconds kLongestWait{5 * 60 * 1000};
// The longest pause a caller may set between two rounds of a repeating task.
inline constexpr std::chrono::milliseconds kLongestInterval{24 * 60 * 60 * 1000};

// `ms` milliseconds, at most `ceiling`.
constexpr std::chrono::milliseconds bounded_ms(std::uint64_t ms, std::chrono::milliseconds ceiling) {
  const auto most = static_cast<std::uint64_t>(ceiling.count() > 0 ? ceiling.count() : 0);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms < most ? ms : most));
}

// A duration kept within 0 and `ceiling`.
constexpr std::chrono::milliseconds bounded(std::chrono::milliseconds value, std::chrono::milliseconds ceiling) {
  if (value.count() < 0) return std::chrono::milliseconds(0);
  return value < ceiling ? value : ceiling;
}

}  // namespace tv
