/*
 * Runs work through the low-priority helper and compares the thread id, nice value and scheduling
 * policy seen inside the work with those of the caller before and after.
 */
#include "utils/low_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace tv {
namespace {

// Linux keeps a nice value for each thread, so passing a thread id asks about that thread alone.
int nice_of_this_thread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(LowPriority, RunsTheWorkOnAnotherThreadBehindNormalOnesAndLeavesTheCallerAsItWas) {
  const pid_t caller = gettid();
  const int caller_nice = nice_of_this_thread();
  const int caller_policy = sched_getscheduler(0);
  pid_t worker = 0;
  int worker_nice = 0;
  int worker_policy = -1;
  // The captured variables are read without a lock right afterwards, which relies on the call
  // returning after the work has ended.
  run_at_low_priority([&] {
    worker = gettid();
    worker_nice = nice_of_this_thread();
    worker_policy = sched_getscheduler(0);
  });
  EXPECT_NE(worker, 0);
  EXPECT_NE(worker, caller);
  EXPECT_GE(worker_nice, std::max(caller_nice, kLowPriorityNice));
  EXPECT_EQ(worker_policy, SCHED_BATCH);
  EXPECT_EQ(nice_of_this_thread(), caller_nice);
  EXPECT_EQ(sched_getscheduler(0), caller_policy);
}

// An exception that leaves a thread's own function ends the process, so it has to be carried
// across and thrown again in the caller.
TEST(LowPriority, AFailureOfTheWorkReachesTheCaller) {
  EXPECT_THROW(run_at_low_priority([] { throw std::runtime_error("no"); }), std::runtime_error);
}

}  // namespace
}  // namespace tv
