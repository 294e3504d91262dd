/*
 * Checks the two clamps that keep durations between zero and a ceiling: bounded_ms for unsigned
 * millisecond counts from callers, bounded for durations already made. The values sit at the edges
 * where a conversion or a later addition could overflow.
 */
#include "utils/duration.h"

#include <limits>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(Duration, CallerMillisecondsStayWithinTheCeiling) {
  struct Case {
    std::uint64_t ms;
    std::chrono::milliseconds expected;
  };
  const std::uint64_t ceiling = static_cast<std::uint64_t>(kLongestWait.count());
  // Goes from zero across the ceiling to the largest 64-bit count. The comparison has to happen
  // before the value turns signed: 2^63 would become the lowest negative number and slip under the
  // ceiling.
  for (const Case& c : {Case{0, 0ms}, Case{1, 1ms}, Case{5000, 5000ms}, Case{ceiling - 1, kLongestWait - 1ms},
                        Case{ceiling, kLongestWait}, Case{ceiling + 1, kLongestWait},
                        Case{9'300'000'000'000'000, kLongestWait},  // past what nanoseconds can hold
                        Case{std::uint64_t(std::numeric_limits<std::int64_t>::max()), kLongestWait},
                        Case{std::uint64_t{1} << 63, kLongestWait},  // would wrap to a negative count
                        Case{std::numeric_limits<std::uint64_t>::max(), kLongestWait}}) {
    EXPECT_EQ(bounded_ms(c.ms, kLongestWait), c.expected) << c.ms;
  }
  EXPECT_EQ(bounded_ms(std::numeric_limits<std::uint64_t>::max(), kLongestInterval), kLongestInterval);
  // A zero or negative ceiling gives zero, not a negative wait.
  EXPECT_EQ(bounded_ms(7, 0ms), 0ms);
  EXPECT_EQ(bounded_ms(7, -5ms), 0ms);
  // Every result can be added to a clock reading.
  const auto now = std::chrono::steady_clock::now();
  // A sum that overflowed could land before now, so the largest interval must leave room above the
  // clock's reading.
  EXPECT_GT(now + bounded_ms(std::numeric_limits<std::uint64_t>::max(), kLongestInterval), now);
}

TEST(Duration, MadeDurationsAreKeptBetweenZeroAndTheCeiling) {
  EXPECT_EQ(bounded(-1ms, kLongestWait), 0ms);
  // The extremes of the type are clamped as well: the lowest value gives zero and the highest the
  // ceiling.
  EXPECT_EQ(bounded(std::chrono::milliseconds::min(), kLongestWait), 0ms);
  EXPECT_EQ(bounded(0ms, kLongestWait), 0ms);
  EXPECT_EQ(bounded(450ms, kLongestWait), 450ms);
  EXPECT_EQ(bounded(std::chrono::milliseconds::max(), kLongestWait), kLongestWait);
}

}  // namespace
}  // namespace tv
