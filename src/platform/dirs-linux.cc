/*
 * Derives the user's folders from the environment at each call, without checking that they exist,
 * and creates private folders on request. An empty or relative variable counts as unset: with
 * XDG_CONFIG_HOME=conf and HOME=/home/u the result is /home/u/.config.
 */
#include "platform/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tv::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* home_relative) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path temp_dir() { return absolute_env("TMPDIR").value_or("/tmp"); }

Status ensure_private_dir(const std::filesystem::path& dir) {
  // Parents first, so every folder made on the way (the app directory above "logs", say) is private too.
  if (dir.has_relative_path() && dir.parent_path() != dir) {
    // For /a/b/c this makes /a, then /a/b, then the folder itself; the recursion stops at "/", and
    // the first parent that fails ends it.
    if (auto parent = ensure_private_dir(dir.parent_path()); !parent) return parent;
  }
  // EEXIST is accepted, and a folder that was already there keeps its mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st {};
  // EEXIST does not say what holds the name: stat follows links, so a link to a folder passes and
  // a plain file gives ENOTDIR.
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tv::platform
