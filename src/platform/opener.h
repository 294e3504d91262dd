// Hands a folder or address to the desktop's opener program, the way a user's double-click would.
#pragma once

#include <string>

#include "utils/result.h"

namespace tv::platform {

// Starts `xdg-open <target>` (found on PATH) with an argument vector, never through a shell, and does
// not wait for it. The child's output goes to standard error so it never mixes with a protocol on
// standard output. Fails with the system's error text when the program cannot be started.
Status open_with_system(const std::string& target);

}  // namespace tv::platform
