// Start at login: the user's XDG autostart entry $XDG_CONFIG_HOME/autostart/Tessavorn.desktop.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::platform {

inline constexpr const char* kAutostartFileName = "Tessavorn.desktop";

// <config home>/autostart/Tessavorn.desktop; fails like the configuration folder lookup.
Result<std::filesystem::path> autostart_entry_path();

// The Exec= value that runs `program` with `arguments`, quoted as desktop entries require.
std::string desktop_exec_value(std::string_view program, std::string_view arguments);
// The whole entry for the client at `program`.
std::string autostart_entry_text(std::string_view program, bool minimized);

// Whether the entry file exists, whatever it holds.
Result<bool> autostart_entry_exists();
// Writes the entry (replacing one that is there).
Status write_autostart_entry_file(std::string_view program, bool minimized);
// Removes the entry; failure text when it was there and could not be removed.
Status remove_autostart_entry_file();

}  // namespace tv::platform
