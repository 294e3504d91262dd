/*
 * Chooses the rule by the JSON value's stored type, so each getter matches what is held and cannot
 * throw a type error; texts are compared on a lower-cased copy.
 */
#include "utils/lenient_bool.h"

#include <cstdint>
#include <limits>
#include <string>

namespace tv {
namespace {

bool truthy_text(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "yes" || lower == "true";
}

}  // namespace

bool read_lenient_bool(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      // The parser stores non-negative integers as unsigned, so a plain 1 arrives here;
      // 9223372036854775808, one past the signed maximum, gives false.
      return n != 0 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case nlohmann::json::value_t::string:
      return truthy_text(value.get_ref<const std::string&>());
    default:
      return false;
  }
}

}  // namespace tv
