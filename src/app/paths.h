// The client's folders: the application directory (where every file of the client lives), the
// configuration directory and the log folder.
#pragma once

#include <filesystem>
#include <string>

#include "app/errors.h"
#include "utils/result.h"

namespace tv::app {

template <class T>
using AppResult = Result<T, AppError>;

// <roaming data folder>/com.lumeth.Tessavorn. Fails with E3003 "Cannot determine data directory" before
// setup has stored the application handle or when the folder cannot be looked up. Creates nothing.
AppResult<std::filesystem::path> app_data_dir();
// The same folder; fails with E3003 "Cannot determine config directory".
AppResult<std::filesystem::path> config_directory();
// app_data_dir()/logs.
AppResult<std::filesystem::path> log_directory();

// app_data_dir(), created (mode 0700) when missing. Fails with E3003 and the system's error text.
AppResult<std::filesystem::path> ensure_app_data_dir();

// A path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tv::app
