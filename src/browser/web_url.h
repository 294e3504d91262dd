// Just enough of web-address handling for the browser: reading an absolute address the way browsers
// do (scheme, host in its serialized form) and writing a text into a single-quoted script literal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::browser {

struct WebUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // serialized: lower-case ASCII domain, dotted IPv4, [IPv6]; none for about: etc.
};

// Parses an absolute address with no base; fails with a short description ("relative URL without a base",
// "empty host", "invalid port number", "invalid domain character", "invalid IPv6 address").
Result<WebUrl> parse_web_url(std::string_view text);

// An address as the log may hold it: its scheme and host (and port) only. Paths, queries and fragments carry
// payment sessions and tokens ("https://pay.example/c/pay/cs_live_..?k=.." -> "https://pay.example"), the
// authority a user name and password. An address without a host keeps its scheme alone ("about:" pages whole);
// a text that is no address gives "(no address)".
std::string address_for_log(std::string_view text);

// The body of a JavaScript string literal between single quotes that evaluates to exactly `text`.
std::string js_single_quoted_body(std::string_view text);

}  // namespace tv::browser
