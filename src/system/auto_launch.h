// Start at login: the two commands over the user's autostart entry.
#pragma once

#include "app/app_state.h"
#include "app/errors.h"
#include "utils/result.h"

namespace tv::system {

// Whether the entry is there; when that cannot be told, the built-in auto-launch default.
bool get_auto_launch(app::AppState& state);
// Writes (with "--minimized") or removes the entry. E3003 "Cannot get executable path: <e>",
// "Failed to set autostart entry: <e>", "Failed to remove autostart entry: <e>"; an absent entry is removed.
Result<void, app::AppError> set_auto_launch(bool enabled);

}  // namespace tv::system
