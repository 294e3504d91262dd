// An injectable source of wall-clock and monotonic time, so time-dependent code can be tested.
#pragma once

#include <chrono>
#include <mutex>

namespace tv {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;            // wall-clock time (UTC)
  virtual SteadyTime steady_now() const = 0;  // monotonic time, for intervals and deadlines
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  SysTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
};

// The process-wide real clock.
inline const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

// A clock that only moves when told to; both readings advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SysTime start = SysTime{}) : wall_(start) {}

  SysTime now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  SteadyTime steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  void set(SysTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    wall_ += by;
    steady_ += by;
  }

 private:
  mutable std::mutex mutex_;
  SysTime wall_;
  SteadyTime steady_{};
};

}  // namespace tv
