// Which configuration file the core runs on: runtime.yaml, else the stored subscription, else the default
// configuration in the mihomo folder, all in the application directory.
#pragma once

#include <filesystem>

#include "core/core_api.h"

namespace tv::core {

// <app data>/runtime.yaml when it exists, else <app data>/sub.yaml when it exists, else
// <app data>/mihomo/config.yaml (existing or not). Fails only when the application directory is unknown.
AppResult<std::filesystem::path> core_config_path();

// True when the file system gives metadata for the path (following links); any error counts as absent.
bool file_exists(const std::filesystem::path& path);

}  // namespace tv::core
