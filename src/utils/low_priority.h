// Work that may take a core for seconds while the window must keep its frames: run on a thread of its own
// that the scheduler puts behind every thread of normal priority.
#pragma once

#include <functional>

namespace tv {

// How far the thread's nice value is raised (of 19). Under contention it gets about a tenth of a normal thread's
// share of the processor, and all of an idle one.
inline constexpr int kLowPriorityNice = 10;

// Runs `work` on a new thread at low priority and waits for it; an exception from `work` is thrown here. The
// calling thread's own priority is never touched (raising it back would need privilege).
void run_at_low_priority(const std::function<void()>& work);

}  // namespace tv
