/*
 * Formats and parses timestamps and durations, mostly in RFC 3339 form, and checks a clock that
 * tests can move by hand. The at helper builds the expected moments in UTC, so the tables do not
 * depend on the machine's time zone. Much of the care goes to the ends of the range: a signed
 * 64-bit count of nanoseconds covers roughly the years 1677 to 2262, and values near those ends
 * must survive formatting, offsets and parsing without wrapping. Tests of local time use the
 * LocalZone fixture, which changes the TZ variable of the process.
 */
#include "utils/time_format.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Takes the parts as UTC and adds them to the start of the day, with the fraction given in
// nanoseconds.
SysTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// Runs the test body in a fixed time zone and restores the old one afterwards.
class LocalZone : public ::testing::Test {
 protected:
  // The old value is copied into a string, because the pointer from getenv may not survive setenv.
  // Call this once in a test: a second call would save the zone set by the first. tzset makes the
  // C library take up the change.
  void use(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Runs even after a failed ASSERT in the test body, so later tests in the process see the old
  // zone again.
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // Stays empty when TZ was not set, and TearDown then removes the variable instead of setting it
  // to an empty text.
  std::optional<std::string> saved_;
};

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 250 ms gives .250, and
// 123456700 ns needs nine. The moment half a second before 1970 must round down to 23:59:59 with a
// positive fraction.
TEST(TimeFormat, Rfc3339UtcUsesTheFewestFractionDigits) {
  struct Case {
    SysTime t;
    const char* text;
  } cases[] = {
      {at(2025, 3, 1, 8, 15, 30), "2025-03-01T08:15:30Z"},
      {at(2025, 3, 1, 8, 15, 30, 250'000'000), "2025-03-01T08:15:30.250Z"},
      {at(2025, 3, 1, 8, 15, 30, 123'456'000), "2025-03-01T08:15:30.123456Z"},
      {at(2025, 3, 1, 8, 15, 30, 123'456'700), "2025-03-01T08:15:30.123456700Z"},
      {at(2025, 3, 1, 8, 15, 30, 1), "2025-03-01T08:15:30.000000001Z"},
      {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.t), c.text);
}

// The offset is added to the wall time and then printed: 02:30 with -05:30 becomes 21:00 on the
// day before. A zero offset is written as +00:00, not as Z.
TEST(TimeFormat, Rfc3339WithOffsetShiftsTheWallTime) {
  SysTime t = at(2025, 1, 15, 2, 30, 45, 123'456'700);
  EXPECT_EQ(format_rfc3339_offset(t, 8h), "2025-01-15T10:30:45.123456700+08:00");
  EXPECT_EQ(format_rfc3339_offset(t, -(5h + 30min)), "2025-01-14T21:00:45.123456700-05:30");
  EXPECT_EQ(format_rfc3339_offset(at(2025, 1, 15, 2, 30, 45), 0s), "2025-01-15T02:30:45+00:00");
}

// Lower-case letters and a space in place of T are accepted, and digits after the ninth are
// dropped. The offset is subtracted to reach UTC, so 01:00 at -02:30 is 03:30. The range is judged
// after that step: midnight on 2262-04-12 is too late by itself, but +23:59 moves it back to 00:01
// on the 11th.
TEST(TimeFormat, ParsesAnyRfc3339TextToUtc) {
  struct Case {
    const char* text;
    SysTime t;
  } cases[] = {
      {"2025-03-01T08:15:30Z", at(2025, 3, 1, 8, 15, 30)},
      {"2025-03-01t08:15:30.25z", at(2025, 3, 1, 8, 15, 30, 250'000'000)},
      {"2025-03-01 08:15:30.123456789+00:00", at(2025, 3, 1, 8, 15, 30, 123'456'789)},
      {"2025-01-15T10:30:45.1234567891+08:00", at(2025, 1, 15, 2, 30, 45, 123'456'789)},
      {"2025-01-01T01:00:00-02:30", at(2025, 1, 1, 3, 30, 0)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      // The first and last moments a nanosecond count holds, and an offset that brings a date back in.
      {"1677-09-21T00:12:43.145224192Z", SysTime::min()},
      {"2262-04-11T23:47:16.854775807Z", SysTime::max()},
      {"2262-04-12T00:00:00+23:59", at(2262, 4, 11, 0, 1, 0)},
      {"1677-09-20T23:59:59-00:13", at(1677, 9, 21, 0, 12, 59)},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.t) << c.text;
  }
}

// The message tells which rule was broken: text that ends early, a wrong character, a number or
// date outside its limits, or something left over. An offset can also push a valid wall time out
// of range: the last moment written with -00:01 is one minute too late in UTC.
TEST(TimeFormat, RejectsTextThatIsNotRfc3339) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "premature end of input"},
      {"2025-03-01", "premature end of input"},
      {"2025-03-01T08:15:30", "premature end of input"},
      {"2025/03/01T08:15:30Z", "input contains invalid characters"},
      {"2025-03-01T08:15:30.Z", "input contains invalid characters"},
      {"2025-03-01T08:15:30+0800", "input contains invalid characters"},
      {"2025-02-30T08:15:30Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T08:15:30Z ", "trailing input"},
      // Dates a nanosecond count cannot hold (found by fuzzing the state times): refused, never wrapped.
      {"1677-09-21T00:12:43.145224191Z", "input is out of range"},
      {"2262-04-11T23:47:16.854775808Z", "input is out of range"},
      {"2262-04-11T23:47:17Z", "input is out of range"},
      {"2262-04-11T23:47:16.854775807-00:01", "input is out of range"},
      {"1677-09-21T00:12:43+00:01", "input is out of range"},
      {"0000-01-01T00:00:00Z", "input is out of range"},
      {"1000-01-01T00:00:00Z", "input is out of range"},
      {"9999-12-31T23:59:60.999999999-23:59", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(TimeFormat, FormatThenParseGivesTheSameMoment) {
  SysTime t = at(2031, 7, 4, 23, 59, 58, 987'654'321);
  EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(t)).value(), t);
  EXPECT_EQ(parse_rfc3339(format_rfc3339_offset(t, -7h)).value(), t);
  // The first and last moments of the range, which the stored state may hold once read.
  for (SysTime edge : {SysTime::min(), SysTime::max()}) {
    // At the ends of the range the shifted wall time may itself not fit the nanosecond count. The
    // last moment at +08:00 reads 07:47 on the following day, so the shift must not be done in
    // that count alone.
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(edge)).value(), edge);
    EXPECT_EQ(parse_rfc3339(format_rfc3339_offset(edge, 8h)).value(), edge);
    EXPECT_EQ(parse_rfc3339(format_rfc3339_offset(edge, -8h)).value(), edge);
  }
  EXPECT_EQ(format_rfc3339_utc(SysTime::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_rfc3339_offset(SysTime::max(), 8h), "2262-04-12T07:47:16.854775807+08:00");
}

TEST_F(LocalZone, LocalFormsFollowTheTimeZone) {
  // The sign in a POSIX zone is reversed: -8 means eight hours ahead of UTC, so 06:05 becomes
  // 14:05.
  use("XST-8");  // POSIX form: needs no zone database
  SysTime t = at(2025, 3, 7, 6, 5, 9, 500'000'000);
  EXPECT_EQ(format_local(t), "2025-03-07 14:05:09");
  EXPECT_EQ(format_rfc3339_local(t), "2025-03-07T14:05:09.500+08:00");
  EXPECT_EQ(local_offset(t), 8h);
  EXPECT_EQ(format_utc(t, "%Y-%m-%d"), "2025-03-07");
}

// The largest unit that gives at least 1 is chosen, and the rest becomes a decimal fraction
// without trailing zeros: 1500 ns is 1.5 µs. The escaped bytes are the UTF-8 form of the micro
// sign.
TEST(TimeFormat, DurationsCarryTheirUnit) {
  struct Case {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0ns"},           {5ns, "5ns"},         {12us, "12\xC2\xB5s"}, {1500ns, "1.5\xC2\xB5s"},
      {100ms, "100ms"},       {1600ms, "1.6s"},     {2s, "2s"},            {15s, "15s"},
      {15002345678ns, "15.002345678s"}, {1234567ns, "1.234567ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

// One advance moves the wall clock and the steady clock together, here by 301 s, which is 5
// minutes and 1 second. The real clock is just checked to be later than 2020.
TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(at(2025, 1, 1, 0, 0, 0));
  auto steady = clock.steady_now();
  EXPECT_EQ(clock.now(), at(2025, 1, 1, 0, 0, 0));
  clock.advance(301s);
  EXPECT_EQ(clock.now(), at(2025, 1, 1, 0, 5, 1));
  EXPECT_EQ(clock.steady_now() - steady, 301s);
  EXPECT_GT(system_clock().now(), at(2020, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace tv
