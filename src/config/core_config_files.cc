/*
 * Asks stat whether a path exists, so a link whose target is gone counts as absent, and escapes
 * paths for log lines.
 */
#include "config/core_config_files.h"

#include <sys/stat.h>

#include "app/paths.h"

namespace tv::config {

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : app::path_text(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace tv::config
