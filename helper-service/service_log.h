// The service's log file: one "[<unix seconds>] <tag><message>" line per event, appended by
// opening, writing and closing the file for every message; a file that would pass kMaxLogBytes is first
// renamed to "<log>.1" (replacing the older one). Nothing here ever fails to the caller.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"
#include "unique_fd.h"

namespace tv::service {

// The most a log file holds: the log and its one older file together stay under 1 MB.
inline constexpr unsigned long long kMaxLogBytes = 500'000;

// Chooses the file the writers append to (the TESSAVORN_SERVICE_LOG setting until called).
void set_log_path(std::string path);

// Opens the log file for appending, creating it (0600) when missing and closing it to
// others when it is not; never follows a symbolic link
// and refuses anything but a regular file.
Result<UniqueFd> open_log_file();

// Where the log's older lines go when it is full: "<path>.1".
std::string rotated_log_path(std::string_view path);

// The line a writer appends for `message` with `tag` at `unix_seconds` (negative means before 1970).
std::string format_log_line(long long unix_seconds, std::string_view tag, std::string_view message);

void log_service(std::string_view message);
void log_ipc(std::string_view message);
void log_core(std::string_view message);

}  // namespace tv::service
