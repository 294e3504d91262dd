/*
 * Splits absolute URLs into scheme, host and port with libcurl's URL parser and derives from them
 * the host with port, the origin and the masked form for logs. parse_absolute_url is the common
 * entry; texts that libcurl refuses get a second chance in hostless, which accepts forms such as
 * mailto:x. Callers that need a host must therefore test for an empty one as well as for no
 * result. Nothing here keeps state between calls.
 */
#include "remote/panel_urls.h"

#include <memory>
#include <vector>

#include <curl/curl.h>

#include "utils/utf8.h"

namespace tv::api {
namespace {

// Lets unique_ptr free the libcurl handle on each return path.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Touches A to Z only, so the bytes of UTF-8 characters pass unchanged whatever the locale.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  // With flags 0 a port that was not written is reported as an error and reads as none, not as the
  // scheme's default. The text belongs to libcurl's allocator, hence the copy and curl_free.
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "scheme:" followed by anything but "//": a URL without a host, such as mailto:x.
std::optional<UrlParts> hostless(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(text[i], i == 0)) return std::nullopt;
  }
  std::string scheme = lower_ascii(std::string(text.substr(0, colon)));
  // Schemes with a known default port need a host, so "https:x" is refused here while "mailto:x"
  // passes with an empty host.
  if (text.substr(colon + 1).starts_with("//") || default_port(scheme)) return std::nullopt;
  return UrlParts{std::move(scheme), {}, std::nullopt};
}

// Masks a label of 7 or more characters (counted in whole UTF-8 characters) as abc***xyz.
std::string mask_label(std::string_view label) {
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < label.size();) {
    std::size_t n = 1;
    while (i + n < label.size() && (static_cast<unsigned char>(label[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(label.substr(i, n));
    i += n;
  }
  // Three characters from each end would show a label of six in full. "example" has seven and
  // becomes "exa***ple".
  if (chars.size() < 7) return std::string(label);
  std::string out;
  for (std::size_t i = 0; i < 3; ++i) out += chars[i];
  out += "***";
  for (std::size_t i = chars.size() - 3; i < chars.size(); ++i) out += chars[i];
  return out;
}

// Masks only the label before the last dot: in "cdn.mypanel.test" the label starts at 4 and the
// result is "cdn.myp***nel.test". A host without a dot is masked as one label.
std::string mask_host(std::string_view host) {
  auto last_dot = host.rfind('.');
  if (last_dot == std::string_view::npos) return mask_label(host);
  auto before = host.rfind('.', last_dot == 0 ? std::string_view::npos : last_dot - 1);
  std::size_t start = (before == std::string_view::npos || last_dot == 0) ? 0 : before + 1;
  // With the last dot at index 0 there is no label before it to mask.
  if (last_dot == 0) return std::string(host);
  return std::string(host.substr(0, start)) + mask_label(host.substr(start, last_dot - start)) +
         std::string(host.substr(last_dot));
}

// The first and last `n` whole characters of a text that is no URL.
std::string shorten(std::string_view text) {
  // Repaired to valid UTF-8 first, so that the offsets collected below fall on whole characters.
  std::string valid = utf8::lossy(text);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // Five characters from each end cover a text of ten, so that is returned as it is. "abcdefghijk"
  // has eleven and gives "abcde...ghijk".
  if (starts.size() <= 10) return std::string(text);
  return valid.substr(0, starts[5]) + "..." + valid.substr(starts[starts.size() - 5]);
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::string owned(text);
  // c_str() would end at the first NUL, and libcurl would judge only the part before it.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  // The flag admits schemes that libcurl itself cannot transfer. No flag for guessing a scheme is
  // set, so a bare "host/path" is refused.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return hostless(text);
  }
  UrlParts parts;
  parts.scheme = lower_ascii(part(url.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = lower_ascii(part(url.get(), CURLUPART_HOST).value_or(""));
  auto port = part(url.get(), CURLUPART_PORT);
  // A written :443 on https is dropped, :8443 is kept; a scheme without a known default keeps
  // whatever port was written.
  if (port && port != default_port(parts.scheme)) parts.port = std::move(port);
  return parts;
}

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> url_host_with_port(std::string_view text) {
  auto url = parse_absolute_url(text);
  if (!url || url->host.empty()) return std::nullopt;
  return url->port ? url->host + ":" + *url->port : url->host;
}

std::optional<std::string> url_origin(std::string_view text) {
  auto url = parse_absolute_url(text);
  if (!url || url->host.empty()) return std::nullopt;
  // The same text has just parsed with a host, so the inner call returns a value and the
  // dereference holds.
  return url->scheme + "://" + *url_host_with_port(text);
}

std::string mask_url(std::string_view text) {
  auto url = parse_absolute_url(text);
  if (!url) return shorten(text);
  std::string host = url->host.empty() ? "unknown" : url->host;
  return url->scheme + "://" + mask_host(host) + "/...";
}

}  // namespace tv::api
