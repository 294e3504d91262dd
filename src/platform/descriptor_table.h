// Growing the process's table of open descriptors ahead of need. The kernel grows it on demand, doubling, and
// once the process has threads each growth waits out a read-copy-update grace period (tens of ms on a busy
// machine), and every other thread that needs a descriptor past the table's end waits with it: the web engine's
// message thread among them, which receives the page's painted frames.
#pragma once

#include <cstddef>

namespace tv::platform {

// Grows the table to hold at least `count` descriptors (no more than the process may open) and returns how many
// it holds, or 0 when that cannot be read. A growth waits out the grace period: call it where that stops nothing.
std::size_t reserve_descriptors(std::size_t count);

}  // namespace tv::platform
