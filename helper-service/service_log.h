// The service's log file: one "[<unix seconds>] <tag><message>" line per event, appended by
// opening, writing and closing the file for every message. Nothing here ever fails to the caller.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"
#include "unique_fd.h"

namespace tv::service {

// Chooses the file the writers append to (the TESSAVORN_SERVICE_LOG setting until called).
void set_log_path(std::string path);

// Opens the log file for appending, creating it (0600) when missing and closing it to
// others when it is not; never follows a symbolic link
// and refuses anything but a regular file.
Result<UniqueFd> open_log_file();

// The line a writer appends for `message` with `tag` at `unix_seconds` (negative means before 1970).
std::string format_log_line(long long unix_seconds, std::string_view tag, std::string_view message);

void log_service(std::string_view message);
void log_ipc(std::string_view message);
void log_core(std::string_view message);

}  // namespace tv::service
