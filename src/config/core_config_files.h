// Small file helpers shared by the configuration writers: existence as the core commands judge it, and the
// form in which paths appear in log lines.
#pragma once

#include <filesystem>
#include <string>

namespace tv::config {

// True when the file system returns metadata for the path (links followed); a folder counts.
bool entry_exists(const std::filesystem::path& path);

// The path in double quotes, with backslashes and quotes escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace tv::config
