/*
 * Parses two dotted versions into numbers and compares them part by part, giving a JSON reply that
 * says whether the published one is newer.
 */
#include "remote/app_update.h"

#include <algorithm>
#include <charconv>

namespace tv::api {
namespace {

// The number written by the leading ASCII digits; 0 without digits or beyond 64 bits.
std::uint64_t leading_number(std::string_view part) {
  std::size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + digits, value);
  return ec == std::errc() && end == part.data() + digits ? value : 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = trim_white_space(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  // Everything from the first "+" or "-" is dropped, so "1.2.3-beta" and "1.2.3" compare as equal.
  text = text.substr(0, text.find_first_of("+-"));
  std::vector<std::uint64_t> parts;
  while (!text.empty()) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // Empty parts are dropped, not counted as 0: "1..2" gives {1, 2}.
    if (!part.empty()) parts.push_back(leading_number(part));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

nlohmann::ordered_json check_app_update(std::string_view local_version, const VarnothVersion& versions) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  // A missing entry and one of white space alone both mean that nothing is published.
  std::string_view remote = versions.windows ? trim_white_space(*versions.windows) : std::string_view();
  if (remote.empty()) {
    reply["hasUpdate"] = false;
    reply["remoteVersion"] = nullptr;
    return reply;
  }
  auto local = parse_version(local_version);
  auto published = parse_version(remote);
  bool newer = false;
  // The first differing part decides, as numbers: 1.10.0 is newer than 1.9.9 because 10 > 9.
  // Missing parts count as 0, so 1.2 equals 1.2.0.
  for (std::size_t i = 0; i < std::max(local.size(), published.size()); ++i) {
    std::uint64_t a = i < local.size() ? local[i] : 0;
    std::uint64_t b = i < published.size() ? published[i] : 0;
    if (a != b) {
      newer = a < b;
      break;
    }
  }
  reply["hasUpdate"] = newer;
  reply["remoteVersion"] = std::string(remote);
  return reply;
}

}  // namespace tv::api
