// Hands a folder or address to the desktop's opener program, the way a user's double-click would.
#pragma once

#include <string>

#include "utils/result.h"

namespace tv::platform {

// Starts `xdg-open <target>` (found on PATH) with an argument vector, never through a shell, and does
// not wait for it. The child's output goes to standard error so it never mixes with a protocol on
// standard output. Fails with the system's error text when the program cannot be started.
Status open_with_system(const std::string& target);

// The folder that holds `path`, for showing a file in the file manager: the path must be absolute and
// name an existing entry. Fails with the system's error text otherwise.
Result<std::string> folder_to_reveal(const std::string& path);

}  // namespace tv::platform
