// The operating system's services: user folders, autostart, elevation, the desktop's proxy settings and opening
// links.
//
// The user's folders as this platform names them (XDG on Linux), and private folder creation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.h"

namespace tv::platform {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config; none when neither can be used.
std::optional<std::filesystem::path> roaming_data_dir();
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; none when neither can be used.
std::optional<std::filesystem::path> local_data_dir();
// $TMPDIR when set and absolute, else /tmp.
std::filesystem::path temp_dir();

// Creates `dir` with its missing parents; every folder it makes gets mode 0700.
// The failure text is the system's error text.
Status ensure_private_dir(const std::filesystem::path& dir);

// "strerror(err) (os error N)"
std::string os_error_text(int err);

}  // namespace tv::platform
