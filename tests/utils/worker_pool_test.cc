/*
 * Runs small tasks on a pool and checks its promises about completion, growth, shutdown and
 * exceptions. Tasks report through atomics or a mutex and condition variable, and the tests read
 * the results after drain or shutdown has returned.
 */
#include "utils/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace tv {
namespace {

TEST(WorkerPool, RunsEveryTaskAndDrains) {
  WorkerPool pool;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(pool.submit([&] { ++done; }));
  pool.drain();
  EXPECT_EQ(done.load(), 200);
}

TEST(WorkerPool, GrowsWhileEveryThreadIsBusyUpToItsBound) {
  WorkerPool pool(4);
  std::mutex mutex;
  std::condition_variable cv;
  int waiting = 0;
  bool release = false;
  auto blocker = [&] {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    // Waiting gives up the mutex, so the other blockers can enter and count themselves while this
    // one holds its thread.
    cv.wait(lock, [&] { return release; });
  };
  for (int i = 0; i < 4; ++i) pool.submit(blocker);
  {
    std::unique_lock lock(mutex);
    // Four waiting blockers prove that four threads exist, so the count below does not depend on
    // timing.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting == 4; }));
  }
  EXPECT_EQ(pool.thread_count(), 4u);

  std::promise<void> queued_ran;
  pool.submit([&] { queued_ran.set_value(); });  // past the bound: waits for a free thread
  EXPECT_EQ(pool.thread_count(), 4u);
  EXPECT_EQ(queued_ran.get_future().wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  pool.drain();
}

TEST(WorkerPool, ShutdownRunsWhatIsQueuedThenRefuses) {
  std::atomic<int> done{0};
  WorkerPool pool(1);
  for (int i = 0; i < 20; ++i) pool.submit([&] {
    // The pause lets tasks pile up behind the single thread, so shutdown finds a queue to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++done;
  });
  pool.shutdown();
  EXPECT_EQ(done.load(), 20);
  EXPECT_FALSE(pool.submit([&] { ++done; }));
  EXPECT_EQ(done.load(), 20);
}

TEST(WorkerPool, ATaskThatThrowsDoesNotStopThePool) {
  WorkerPool pool(1);
  std::atomic<int> done{0};
  // With one thread, the second task can run only if the throw left the pool able to work.
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([&] { ++done; });
  pool.drain();
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace tv
