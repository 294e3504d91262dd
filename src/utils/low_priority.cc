#include "utils/low_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace tv {

namespace {

// Batch scheduling: a waking reply never preempts the thread that is drawing a frame. The nice value lowers the
// thread's share. Either may be refused (a sandbox, say); the work then runs at the normal priority.
void lower_this_thread() {
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::max(current, kLowPriorityNice));
}

}  // namespace

void run_at_low_priority(const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread worker;
  try {
    worker = std::thread([&] {
      lower_this_thread();
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had (the process is at its limit): the work is still done, at the caller's priority.
    work();
    return;
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tv
