// Small pure helpers for panel base URLs: trimming, the Host override, the origin of a URL, and the
// shortened form that log lines show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::api {

// An absolute URL as the panel code needs it: lower-case scheme and host (IPv6 in brackets), and the port
// only when it was written and differs from the scheme's default.
struct UrlParts {
  std::string scheme;
  std::string host;  // empty for a URL without one
  std::optional<std::string> port;
};
std::optional<UrlParts> parse_absolute_url(std::string_view text);

std::string trim_trailing_slashes(std::string_view text);
// "host" or "host:port" (non-default port only); none when the text is no absolute URL with a host.
std::optional<std::string> url_host_with_port(std::string_view text);
// "scheme://host[:port]"; none when the text is no absolute URL with a host.
std::optional<std::string> url_origin(std::string_view text);
// "scheme://ho***st.tld/..." for log lines; never shows user information, port, path or query.
std::string mask_url(std::string_view text);

}  // namespace tv::api
