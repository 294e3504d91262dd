// The service's log file on Windows: one "[<unix seconds>] <tag><message>" line per event, each appended
// through its own handle opened with full sharing. Nothing here ever fails to the caller.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32_text.h"
#include "utils/result.h"

namespace tv::service {

// The machine's shared Public folder; TESSAVORN_SERVICE_LOG moves it (tests).
inline constexpr const char* kDefaultLogPath = "C:\\Users\\Public\\quorvane-service.log";

void set_log_path(std::string path);
std::string log_path();

// Opens the log for appending (created when missing), sharing read, write and delete. A link or junction
// planted at the path is refused, not followed.
Result<win32::Handle> open_log_file();

std::string format_log_line(long long unix_seconds, std::string_view tag, std::string_view message);

void log_service(std::string_view message);
void log_ipc(std::string_view message);
void log_core(std::string_view message);

}  // namespace tv::service
