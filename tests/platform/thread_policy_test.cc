#include "platform/thread_policy.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tv::platform {
namespace {

// A thread that waits, with the policy it is given, until it is told to end; a real-time thread that kept its
// core busy would hold the test's own thread off it.
struct Held {
  explicit Held(int policy) {
    auto id = started.get_future();
    thread = std::thread([this, policy, ended = done.get_future()] {
      sched_param param{};
      param.sched_priority = policy == SCHED_OTHER ? 0 : sched_get_priority_min(policy);
      accepted = pthread_setschedparam(pthread_self(), policy, &param) == 0;
      started.set_value(gettid());
      ended.wait();
    });
    tid = id.get();
  }
  ~Held() {
    done.set_value();
    thread.join();
  }
  // Members, so that neither promise is gone while its thread may still be finishing the call that set it.
  std::promise<pid_t> started;
  std::promise<void> done;
  std::thread thread;
  bool accepted = false;
  pid_t tid = 0;
};

TEST(ThreadPolicy, RealTimeThreadsOfTheProcessAreMovedToNormalScheduling) {
  Held round_robin(SCHED_RR);
  Held first_in(SCHED_FIFO);
  Held normal(SCHED_OTHER);
  if (!round_robin.accepted || !first_in.accepted) GTEST_SKIP() << "real-time scheduling is not permitted here";
  ASSERT_EQ(sched_getscheduler(round_robin.tid), SCHED_RR);

  EXPECT_EQ(end_realtime_threads(), 2u);
  for (pid_t tid : {round_robin.tid, first_in.tid, normal.tid}) EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER) << tid;
  EXPECT_EQ(end_realtime_threads(), 0u);
}

TEST(ThreadPolicy, ProcessWithoutRealTimeThreadsIsLeftAsItIs) {
  Held normal(SCHED_OTHER);
  EXPECT_EQ(end_realtime_threads(), 0u);
  EXPECT_EQ(sched_getscheduler(normal.tid), SCHED_OTHER);
}

}  // namespace
}  // namespace tv::platform
