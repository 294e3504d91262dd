// Turning the raw bytes of a request into its fields: UTF-8 with each invalid sequence replaced,
// Unicode white space trimmed at both ends, split at every "|".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::service {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal invalid sequence.
std::string decode_request_text(std::string_view bytes);

// Removes Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Every field between bars, empty ones included.
std::vector<std::string> split_fields(std::string_view text);

// Outside text made safe for one log line: a backslash becomes "\\", line feed, carriage return and
// tab become "\n", "\r" and "\t", other control bytes "\xHH", and the Unicode controls and line
// separators (U+0080-U+009F, U+2028, U+2029) "\u{HHHH}".
std::string escape_control(std::string_view text);

}  // namespace tv::service
