#include "browser/web_url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tv::browser {

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status),
      uidna_close);
  if (U_FAILURE(status)) return fail("invalid international domain name");
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  const int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
  // Hyphen placement is not checked by browsers.
  const uint32_t errors = info.errors & ~(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                          UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
  if (U_FAILURE(status) || errors != 0) return fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> parse_host(std::string_view raw, bool special) {
  if (raw.empty()) return fail("empty host");
  if (raw.front() == '[') {
    if (raw.back() != ']') return fail("invalid IPv6 address");
    const std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return fail("invalid IPv6 address");
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  if (!special) return std::string(raw);  // an opaque host keeps its letter case
  const std::string decoded = percent_decode(raw);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  std::string host = ascii_lower(*ascii);
  if (host.empty()) return fail("empty host");
  for (char c : host) {
    if (c == ' ' || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
        c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || static_cast<unsigned char>(c) < 0x20) {
      return fail("invalid domain character");
    }
  }
  return host;
}

}  // namespace

Result<WebUrl> parse_web_url(std::string_view input) {
  // Leading and trailing blanks and control characters are dropped; tabs and line breaks anywhere too.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  std::size_t i = 0;
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return fail("relative URL without a base");
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return fail("relative URL without a base");
  WebUrl url;
  url.scheme = ascii_lower(std::string_view(text).substr(0, i));
  std::string_view rest = std::string_view(text).substr(i + 1);
  const bool special = is_special(url.scheme);

  bool has_authority = false;
  if (url.scheme == "file") {
    // file://host/path; the host is most often empty (file:///path).
    if (rest.size() >= 2 && (rest[0] == '/' || rest[0] == '\\') && (rest[1] == '/' || rest[1] == '\\')) {
      rest.remove_prefix(2);
      has_authority = true;
    }
  } else if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }
  if (!has_authority) return url;

  const std::string_view stops = special ? "/\\?#" : "/?#";
  std::string_view authority = rest.substr(0, rest.find_first_of(stops));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    if (port.size() > 5) return fail("invalid port number");
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port number");
    }
    if (std::stoul(std::string(port)) > 65535) return fail("invalid port number");
  }
  if (host.empty()) {
    if (url.scheme == "file" || !special) return url;
    return fail("empty host");
  }
  auto parsed = parse_host(host, special);
  if (!parsed) return fail(std::move(parsed).error());
  url.host = std::move(*parsed);
  return url;
}

std::string js_single_quoted_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string address_for_log(std::string_view text) {
  const auto colon = text.find(':');
  const bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                          std::isalpha(static_cast<unsigned char>(text[0])) &&
                          std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                          });
  if (!has_scheme) return "(no address)";
  const std::string_view scheme = text.substr(0, colon + 1);
  if (text.substr(colon + 1, 2) != "//") {
    // The browser's own pages name nothing of the user's; any other such address may carry anything.
    return std::string(scheme == "about:" ? text.substr(0, text.find_first_of("?#")) : scheme);
  }
  const auto start = colon + 3;
  std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
  // User information sits before the last "@" of the authority.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(text.substr(0, start)) + std::string(authority);
}

}  // namespace tv::browser
