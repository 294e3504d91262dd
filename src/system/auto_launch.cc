/*
 * Reads and switches start at login through the platform's autostart entry. The entry itself is
 * the state: setting it writes or removes the file and leaves the app configuration alone, which
 * serves only as the fallback answer of the query.
 */
#include "system/auto_launch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "app/logging.h"
#include "platform/autostart.h"
#include "utils/files.h"
#include "utils/utf8.h"

namespace tv::system {

namespace {

constexpr const char* kTarget = "tessavorn::system::autostart";

Result<std::string> executable_path() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the text is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n < 0) return fail(os_error_text(errno));
  return utf8::lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

bool get_auto_launch(app::AppState& state) {
  auto present = platform::autostart_entry_exists();
  // Tests whether the lookup worked, not its answer: a known absence returns false here and does
  // not fall back to the configuration.
  if (present) return *present;
  return state.app_config.get().auto_launch;
}

Result<void, app::AppError> set_auto_launch(bool enabled) {
  const std::string value = enabled ? "true" : "false";
  TV_LOG_INFO(kTarget, "Setting auto launch: " + value);
  // Resolved for both directions, so a failure here leaves the entry unchanged even when
  // disabling.
  auto exe = executable_path();
  if (!exe) return fail(app::AppError::runtime("Cannot get executable path: " + exe.error()));
  if (enabled) {
    if (auto written = platform::write_autostart_entry_file(*exe, true); !written) {
      return fail(app::AppError::runtime("Failed to set autostart entry: " + written.error()));
    }
    TV_LOG_INFO(kTarget, "Auto start enabled on Linux");
  } else {
    // An absent entry is already the wanted state; one that stays behind is a failure.
    if (auto removed = platform::remove_autostart_entry_file(); !removed) {
      return fail(app::AppError::runtime("Failed to remove autostart entry: " + removed.error()));
    }
    TV_LOG_INFO(kTarget, "Auto start disabled on Linux");
  }
  TV_LOG_INFO(kTarget, "Auto launch set to: " + value);
  return {};
}

}  // namespace tv::system
