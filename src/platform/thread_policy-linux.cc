/*
 * Walks the process's own task directory, which lists one numeric entry per thread, and asks the
 * kernel to put the real-time ones back under SCHED_OTHER.
 */
#include "platform/thread_policy.h"

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <string>

namespace tv::platform {

std::size_t end_realtime_threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  std::size_t moved = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    // "." and ".." parse to 0 and are skipped here.
    if (tid <= 0 || *end != '\0') continue;
    const int policy = ::sched_getscheduler(static_cast<pid_t>(tid));
    if (policy < 0) continue;  // ended meanwhile
    // The kernel may report the policy with this flag OR'ed in, which would match neither
    // comparison below.
    const int kind = policy & ~SCHED_RESET_ON_FORK;
    if (kind != SCHED_FIFO && kind != SCHED_RR) continue;
    sched_param normal{};
    normal.sched_priority = 0;
    if (::sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &normal) == 0) ++moved;
  }
  ::closedir(tasks);
  return moved;
}

}  // namespace tv::platform
