// Percent-encoding of one URL path segment or query value (RFC 3986 unreserved characters pass).
#pragma once

#include <string>
#include <string_view>

namespace tv {

// Every byte except ASCII letters, digits, "-", ".", "_" and "~" becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

}  // namespace tv
