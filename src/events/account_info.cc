/*
 * Decides from the text of a name alone whether it states account data instead of a node. The name
 * is split at its first colon, the value behind it loses its outer spaces and one closing note,
 * and what is left must fit one of the value shapes completely; leftover text makes a shape fail.
 * The shape tests walk the UTF-8 bytes with an offset that moves past each part read. Nothing is
 * stored between calls.
 */
#include "events/account_info.h"

#include <algorithm>
#include <array>

namespace tv::events {

namespace {

// A plain range test, because UTF-8 bytes above 0x7F can be negative as `char`, which std::isdigit
// must not be given.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::size_t digits_at(std::string_view s, std::size_t at) {
  std::size_t n = 0;
  while (at + n < s.size() && is_digit(s[at + n])) ++n;
  return n;
}

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

bool same_ascii_letters(std::string_view a, std::string_view b) {
  // Only A to Z are folded; the bytes of "天" pass unchanged and must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& forms) {
  return std::any_of(forms.begin(), forms.end(), [&](std::string_view f) { return same_ascii_letters(word, f); });
}

// A number, maybe with a fraction, then a unit. Traffic may be below zero (a plan used past its allowance).
template <std::size_t N>
bool is_amount(std::string_view value, bool fraction, const std::array<std::string_view, N>& units) {
  // The sign is accepted only together with `fraction`, so "-3 天" is no day count. For "-1.2 GB"
  // the sign is 1, one digit takes `at` to 2, the point and its digit take it to 4, and " GB" is
  // left as the unit.
  const std::size_t sign = fraction && starts_with(value, "-") ? 1 : 0;
  std::size_t at = digits_at(value, sign);
  if (at == 0) return false;
  at += sign;
  if (fraction && at < value.size() && value[at] == '.') {
    const std::size_t more = digits_at(value, at + 1);
    if (more == 0) return false;
    at += 1 + more;
  }
  // The unit is required: "182" leaves an empty word, which neither list holds, and "11.5 天"
  // without `fraction` leaves ".5 天".
  return is_one_of(trim_spaces(value.substr(at)), units);
}

constexpr std::array<std::string_view, 17> kTrafficUnits = {"B",  "K",   "M",   "G",   "T",   "KB",  "MB",  "GB", "TB",
                                                            "PB", "KiB", "MiB", "GiB", "TiB", "PiB", "Bytes", "P"};
constexpr std::array<std::string_view, 4> kDayUnits = {"天", "日", "day", "days"};
// A plan without an end date, as panels write it.
constexpr std::string_view kNoEnd = "长期有效";

// 2025年06月30日 (the day mark may be left out), alone or before a time of day.
bool is_written_date(std::string_view value) {
  constexpr std::array<std::string_view, 3> kMarks = {"年", "月", "日"};
  std::size_t at = 0;
  for (std::size_t part = 0; part < kMarks.size(); ++part) {
    const std::size_t n = digits_at(value, at);
    if (part == 0 ? n != 4 : (n < 1 || n > 2)) return false;
    at += n;
    if (!starts_with(value.substr(at), kMarks[part])) {
      if (part == 2) break;
      return false;
    }
    at += kMarks[part].size();
  }
  const auto rest = trim_spaces(value.substr(at));
  return rest.empty() || (is_digit(rest.front()) &&
                          std::all_of(rest.begin(), rest.end(), [](char c) { return is_digit(c) || c == ':'; }));
}

// 2025-06-30, 2025/6/30 or 2025.06.30, alone or before a time of day.
bool is_date(std::string_view value) {
  if (is_written_date(value)) return true;
  if (digits_at(value, 0) != 4 || value.size() < 5) return false;
  const char separator = value[4];
  if (separator != '-' && separator != '/' && separator != '.') return false;
  std::size_t at = 5;
  for (int part = 0; part < 2; ++part) {
    const std::size_t n = digits_at(value, at);
    if (n < 1 || n > 2) return false;
    at += n;
    if (part == 0) {
      // The second separator must equal the first, so "2025-06/30" is refused. Testing `at` first
      // keeps "2025-06" from being read past its end.
      if (at >= value.size() || value[at] != separator) return false;
      ++at;
    }
  }
  if (at == value.size()) return true;
  if (value[at] != ' ') return false;
  const auto time = trim_spaces(value.substr(at));
  return !time.empty() && is_digit(time.front()) &&
         std::all_of(time.begin(), time.end(), [](char c) { return is_digit(c) || c == ':'; });
}

// Used traffic out of the plan's: "10.5 GB / 100 GB".
bool is_traffic_fraction(std::string_view value) {
  // A date such as "2025/06/30" holds a slash too, but its left part "2025" has no unit, so it
  // fails here and is left to is_date.
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  return is_amount(trim_spaces(value.substr(0, slash)), true, kTrafficUnits) &&
         is_amount(trim_spaces(value.substr(slash + 1)), true, kTrafficUnits);
}

// A closing note in brackets, full-width or ASCII, taken off the end: "182.09 GB（每月1日重置）" -> "182.09 GB".
std::string_view without_note(std::string_view value) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kBrackets = {
      std::pair{std::string_view("（"), std::string_view("）")}, std::pair{std::string_view("("), std::string_view(")")}};
  for (const auto& [open, close] : kBrackets) {
    if (value.size() < close.size() || value.substr(value.size() - close.size()) != close) continue;
    // The last opening bracket is taken, so one note goes at most: "1 GB(a)(b)" gives "1 GB(a)". A
    // value that is all note, with the bracket at 0, is kept whole.
    const std::size_t at = value.rfind(open);
    if (at == std::string_view::npos || at == 0) continue;
    return trim_spaces(value.substr(0, at));
  }
  return value;
}

}  // namespace

bool is_account_info_name(std::string_view name) {
  constexpr std::string_view kWideColon = "：";
  const std::size_t ascii = name.find(':');
  const std::size_t wide = name.find(kWideColon);
  // npos is the largest size_t, so a missing colon loses to one that is there. Taking the first
  // keeps the colon of a time in the value: "到期:2025-06-30 12:00" splits after "到期".
  const std::size_t at = std::min(ascii, wide);
  if (at == std::string_view::npos) return false;
  // The wide colon is three bytes in UTF-8; skipping just one would leave stray bytes before the
  // value.
  const std::size_t width = at == wide ? kWideColon.size() : 1;
  if (trim_spaces(name.substr(0, at)).empty()) return false;
  const auto value = without_note(trim_spaces(name.substr(at + width)));
  return is_amount(value, true, kTrafficUnits) || is_traffic_fraction(value) || is_amount(value, false, kDayUnits) ||
         is_date(value) || value == kNoEnd;
}

}  // namespace tv::events
