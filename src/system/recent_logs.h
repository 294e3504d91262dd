// The last lines of the client's newest log file, unscrambled where a line can be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::system {

inline constexpr std::uint64_t kDefaultRecentLines = 200;

// One stored line back to its text: trimmed, Base64-decoded and XORed with the key when that gives
// UTF-8; a blank line becomes empty; anything else comes back as read.
std::string unscramble_log_line(std::string_view line, std::string_view key);

// The newest "Tessavorn.*.log" in the application's log folder, its last `max_lines` lines.
Result<std::string> copy_recent_logs(std::uint64_t max_lines);
// The same over a given folder and key.
Result<std::string> recent_log_lines(const std::filesystem::path& folder, std::string_view key,
                                     std::uint64_t max_lines);

}  // namespace tv::system
