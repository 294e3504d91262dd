// A pool of worker threads for command handlers: it grows (up to a bound) whenever every thread is busy,
// so a handler that blocks for seconds never holds up the others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tv {

class WorkerPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 64;

  explicit WorkerPool(std::size_t max_threads = kDefaultMaxThreads);
  ~WorkerPool();  // shutdown()

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; false once shutdown has begun (the task is not run).
  bool submit(std::function<void()> task);
  // Waits until no task is queued or running.
  void drain();
  // Runs every queued task to its end, then stops and joins the threads. Idempotent.
  void shutdown();

  std::size_t thread_count() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0;  // threads blocked waiting for work
  std::size_t running_ = 0;  // tasks being run
  bool stopping_ = false;
};

}  // namespace tv
