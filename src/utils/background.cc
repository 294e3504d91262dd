/*
 * Runs loop bodies on their own threads and supplies the waits they use, in real or manual time. A
 * stop request reaches a waiting body through its stop token and cuts the wait short. ManualTime
 * guards its elapsed time and sleeper count with one mutex and announces changes to both through
 * one condition variable.
 */
#include "utils/background.h"

namespace tv {

namespace {

class RealWaiter final : public Waiter {
 public:
  bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) override {
    return tv::sleep_for(std::move(stop), duration);
  }
};

}  // namespace

Waiter& real_waiter() {
  static RealWaiter waiter;
  return waiter;
}

bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing but a stop request ends the wait early.
  cv.wait_for(lock, stop, duration, [] { return false; });
  // The wait's own result is false for a timeout and a stop alike, so the token is asked instead.
  return !stop.stop_requested();
}

ManualTime::ManualTime(SysTime start) : start_(start) {}

SysTime ManualTime::now() const {
  std::lock_guard lock(mutex_);
  return start_ + elapsed_;
}

SteadyTime ManualTime::steady_now() const {
  std::lock_guard lock(mutex_);
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(elapsed_));
}

bool ManualTime::sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  // Counted on the elapsed scale: a 10 s sleep begun at 5 s ends once advances total 15 s.
  const auto deadline = elapsed_ + duration;
  ++sleepers_;
  // Wakes wait_for_sleepers, which waits on the same condition variable.
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return reached;
}

void ManualTime::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by;
  changed_.notify_all();
}

void ManualTime::wait_for_sleepers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

BackgroundLoop::~BackgroundLoop() { stop(); }

bool BackgroundLoop::start(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();  // the previous body has returned; collect its thread
  // Set before the thread starts; set afterwards, it could overwrite the false left by a body that
  // returned at once.
  running_ = true;
  thread_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
    struct ClearOnExit {
      std::atomic<bool>& flag;
      ~ClearOnExit() { flag = false; }
    } clear{running_};
    body(std::move(stop));
  });
  return true;
}

void BackgroundLoop::stop() {
  // Handled before locking: another stop() may hold the mutex while joining this very thread, and
  // a thread cannot join itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.request_stop();
    return;
  }
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace tv
