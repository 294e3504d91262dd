// Keeping every thread of the window's process at normal scheduling. The web engine runs its message threads
// real-time where it may; one of them, spinning on the engine's allocator lock while the main thread that held it
// waited for its core, kept the main thread off that core for nearly a second (until the kernel's share for
// normal threads came round), and the page's frames and replies with it.
#pragma once

#include <cstddef>

namespace tv::platform {

// Moves every real-time thread of this process (round-robin or first-in-first-out) to normal scheduling and
// returns how many it moved. A thread the system refuses to move stays as it is.
std::size_t end_realtime_threads();

}  // namespace tv::platform
