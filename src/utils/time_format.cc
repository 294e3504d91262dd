#include "utils/time_format.h"

#include <cstdio>
#include <ctime>

namespace tv {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

std::string two(long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02ld", v);
  return buf;
}

// ".250", ".123456", ".123456789", or nothing: the fewest of 3, 6 or 9 digits that hold the fraction.
std::string fraction_text(long long nanos) {
  if (nanos == 0) return "";
  char buf[16];
  if (nanos % 1'000'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", nanos / 1'000);
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
  }
  return buf;
}

// The part of a moment past its whole second, found without writing that second in nanoseconds (which the
// first second of the range cannot be).
constexpr nanoseconds within_second(nanoseconds t) {
  const nanoseconds rest = t % seconds{1};
  return rest < nanoseconds{0} ? rest + seconds{1} : rest;
}

// "YYYY-MM-DDTHH:MM:SS[.fff]" of a moment as the wall clock `offset` away from UTC shows it. Counted in whole
// seconds, so the first and last days of the range do not overflow.
std::string date_time_text(SysTime t, seconds offset) {
  const std::chrono::sys_seconds shifted{floor<seconds>(t.time_since_epoch()) + offset};
  const auto day = floor<days>(shifted);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<seconds> hms{shifted - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  return buf + fraction_text(within_second(t.time_since_epoch()).count());
}

std::string offset_text(seconds offset) {
  long total = static_cast<long>(offset.count());
  char sign = total < 0 ? '-' : '+';
  if (total < 0) total = -total;
  return sign + two(total / 3600) + ":" + two(total / 60 % 60);
}

std::time_t to_time_t(SysTime t) { return static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count()); }

std::string strftime_text(const std::tm& tm, const char* format) {
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// A small cursor over the text being parsed.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }
  std::size_t rest() const { return s_.size() - i_; }

  // Exactly `n` digits.
  Result<int> digits(std::size_t n) {
    if (rest() < n) return fail("premature end of input");
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      v = v * 10 + (c - '0');
    }
    i_ += n;
    return v;
  }
  Status expect(std::string_view allowed) {
    if (at_end()) return fail("premature end of input");
    if (allowed.find(peek()) == std::string_view::npos) return fail("input contains invalid characters");
    skip();
    return {};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

#define TV_TRY_ASSIGN(var, expr)          \
  auto var##_r = (expr);                  \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = *var##_r
#define TV_TRY(expr)                          \
  if (auto st = (expr); !st) return fail(st.error())

Result<nanoseconds> read_fraction(Reader& r) {
  if (r.at_end() || r.peek() != '.') return nanoseconds{0};
  r.skip();
  long long nanos = 0;
  int count = 0;
  while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
    if (count < 9) nanos = nanos * 10 + (r.peek() - '0');
    ++count;
    r.skip();
  }
  if (count == 0) return fail(r.at_end() ? "premature end of input" : "input contains invalid characters");
  for (int k = count; k < 9; ++k) nanos *= 10;
  return nanoseconds{nanos};
}

Result<seconds> read_offset(Reader& r) {
  if (r.at_end()) return fail("premature end of input");
  char c = r.peek();
  if (c == 'Z' || c == 'z') {
    r.skip();
    return seconds{0};
  }
  if (c != '+' && c != '-') return fail("input contains invalid characters");
  r.skip();
  TV_TRY_ASSIGN(hh, r.digits(2));
  TV_TRY(r.expect(":"));
  TV_TRY_ASSIGN(mm, r.digits(2));
  if (hh > 23 || mm > 59) return fail("input is out of range");
  seconds offset{hh * 3600 + mm * 60};
  return c == '-' ? -offset : offset;
}

}  // namespace

std::string format_rfc3339_utc(SysTime t) { return date_time_text(t, seconds{0}) + "Z"; }

std::string format_rfc3339_offset(SysTime t, seconds offset) { return date_time_text(t, offset) + offset_text(offset); }

std::string format_rfc3339_local(SysTime t) { return format_rfc3339_offset(t, local_offset(t)); }

Result<SysTime> parse_rfc3339(std::string_view text) {
  Reader r(text);
  TV_TRY_ASSIGN(year, r.digits(4));
  TV_TRY(r.expect("-"));
  TV_TRY_ASSIGN(month, r.digits(2));
  TV_TRY(r.expect("-"));
  TV_TRY_ASSIGN(day, r.digits(2));
  TV_TRY(r.expect("Tt "));
  TV_TRY_ASSIGN(hour, r.digits(2));
  TV_TRY(r.expect(":"));
  TV_TRY_ASSIGN(minute, r.digits(2));
  TV_TRY(r.expect(":"));
  TV_TRY_ASSIGN(second, r.digits(2));
  TV_TRY_ASSIGN(fraction, read_fraction(r));
  TV_TRY_ASSIGN(offset, read_offset(r));
  if (!r.at_end()) return fail("trailing input");

  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  // A leap second (:60) is accepted and lands on the following second.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return fail("input is out of range");
  // Counted in whole seconds first: a nanosecond count holds only the years 1677 to 2262, and a date outside
  // them is refused rather than wrapped around.
  const seconds whole = std::chrono::sys_days{ymd}.time_since_epoch() + std::chrono::hours{hour} +
                        std::chrono::minutes{minute} + seconds{second} - offset;
  constexpr auto kFirst = std::chrono::floor<seconds>(SysTime::min().time_since_epoch());
  constexpr auto kLast = std::chrono::floor<seconds>(SysTime::max().time_since_epoch());
  if (whole < kFirst || whole > kLast) return fail("input is out of range");
  const nanoseconds rest = whole == kFirst ? within_second(SysTime::min().time_since_epoch()) : nanoseconds{0};
  const nanoseconds room = whole == kLast ? within_second(SysTime::max().time_since_epoch()) : nanoseconds{999'999'999};
  if (fraction < rest || fraction > room) return fail("input is out of range");
  // The first second's start itself lies before the range; count from the range's first moment there.
  if (whole == kFirst) return SysTime::min() + (fraction - rest);
  return SysTime{whole} + fraction;
}

std::string format_local(SysTime t, const char* format) {
  std::time_t tt = to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return strftime_text(tm, format);
}

std::string format_utc(SysTime t, const char* format) {
  std::time_t tt = to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return strftime_text(tm, format);
}

seconds local_offset(SysTime t) {
  std::time_t tt = to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return seconds{tm.tm_gmtoff};
}

std::string format_duration(nanoseconds d) {
  long long ns = d.count();
  if (ns < 0) return "-" + format_duration(-d);
  struct Unit {
    long long size;
    const char* suffix;
  };
  // The largest unit in which the value is at least one; the rest becomes a trimmed decimal fraction.
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\xC2\xB5s"}, {1, "ns"}};
  for (const Unit& u : kUnits) {
    if (ns < u.size && u.size != 1) continue;
    std::string text = std::to_string(ns / u.size);
    if (long long rest = ns % u.size; rest != 0) {
      std::string digits = std::to_string(u.size + rest).substr(1);  // zero-padded to the unit's width
      digits.erase(digits.find_last_not_of('0') + 1);
      text += "." + digits;
    }
    return text + u.suffix;
  }
  return "0ns";
}

}  // namespace tv
