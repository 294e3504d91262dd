/*
 * Builds the folder paths from one shared lookup that runs anew on each call, so a call that
 * failed before the application handle was stored can succeed later.
 */
#include "app/paths.h"

#include "app/app_context.h"
#include "app/app_handle.h"
#include "platform/dirs.h"
#include "utils/utf8.h"

namespace tv::app {

namespace {

// The application directory, when the handle is stored and the roaming folder is known.
std::optional<std::filesystem::path> lookup_app_dir() {
  // Only the handle's presence matters here; nothing in it goes into the path.
  if (!global_app_handle()) return std::nullopt;
  auto roaming = platform::roaming_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / kAppIdentifier;
}

}  // namespace

AppResult<std::filesystem::path> app_data_dir() {
  if (auto dir = lookup_app_dir()) return *dir;
  return fail(AppError::runtime("Cannot determine data directory"));
}

AppResult<std::filesystem::path> config_directory() {
  if (auto dir = lookup_app_dir()) return *dir;
  return fail(AppError::runtime("Cannot determine config directory"));
}

AppResult<std::filesystem::path> log_directory() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return *dir / "logs";
}

AppResult<std::filesystem::path> ensure_app_data_dir() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  if (auto made = platform::ensure_private_dir(*dir); !made) return fail(AppError::runtime(made.error()));
  return dir;
}

// For showing, not for opening: different paths with invalid bytes can give the same text, so it
// may not lead back to the file.
std::string path_text(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

}  // namespace tv::app
