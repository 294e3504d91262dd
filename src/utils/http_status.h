// Standard HTTP reason phrases and the "<code> <phrase>" status text used in messages and logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv {

// The standard reason phrase of a status code, or nullopt when the code has none.
std::optional<std::string_view> reason_phrase(int status);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(int status);

}  // namespace tv
