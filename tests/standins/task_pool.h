// The stand-ins' request workers: started as requests come, never before. A pool of a thousand threads started
// up front (as the library's is) took a thousand of the machine's process ids per stand-in, and under a full
// parallel test run the ids ran out: the stand-in died right after it began listening, resetting the
// connections it had queued. Here a worker that cannot be started leaves its request to the running ones.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace standin {

class GrowingPool final : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t max_workers) : max_(max_workers) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && workers_.size() < max_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No thread now: a running worker takes the request when it is free.
      }
    }
    if (workers_.empty()) {
      // Not even one worker: answer here, in the accept loop, rather than never.
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      return;
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, nothing left
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const std::size_t max_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace standin
