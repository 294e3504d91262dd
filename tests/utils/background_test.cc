/*
 * Checks the stoppable sleep, the background loop and the hand-driven clock. Real time is used
 * where a sleep must be cut short or run out; the ticking test uses ManualTime, where the test
 * moves the clock and the loop's thread waits on it.
 */
#include "utils/background.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tv {
namespace {

using namespace std::chrono_literals;

TEST(Background, StopCutsARealSleepShort) {
  BackgroundLoop loop;
  std::atomic<bool> stopped_early{false};
  // sleep_for answers false when a stop ended it, so the flag turns true only for a sleep cut
  // short.
  ASSERT_TRUE(loop.start([&](std::stop_token stop) { stopped_early = !sleep_for(stop, 60s); }));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10ms);
  loop.stop();
  // Far below the 60s asked for, yet roomy enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(stopped_early.load());
  EXPECT_FALSE(loop.running());
}

TEST(Background, ASleepRunsItsFullTimeWithoutAStop) {
  std::stop_source source;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_for(source.get_token(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Background, LoopTicksOnManualTime) {
  ManualTime time;
  std::atomic<int> ticks{0};
  BackgroundLoop loop;
  ASSERT_TRUE(loop.start([&](std::stop_token stop) {
    while (time.sleep_for(stop, 1s)) ++ticks;
  }));
  for (int i = 1; i <= 3; ++i) {
    // The loop must be asleep before time moves; an advance made earlier would not count towards
    // its next sleep, and the wait for the tick below would hang. The two steps add up to the 1s
    // sleep.
    time.wait_for_sleepers(1);
    time.advance(999ms);
    time.advance(1ms);
    while (ticks.load() < i) std::this_thread::yield();
  }
  EXPECT_EQ(ticks.load(), 3);
  time.wait_for_sleepers(1);
  loop.stop();
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_FALSE(loop.running());
}

TEST(Background, RunningTurnsFalseWhenTheBodyEndsAndTheLoopCanRestart) {
  BackgroundLoop loop;
  std::atomic<int> runs{0};
  ASSERT_TRUE(loop.start([&](std::stop_token) { ++runs; }));
  while (loop.running()) std::this_thread::yield();
  ASSERT_TRUE(loop.start([&](std::stop_token stop) {
    ++runs;
    sleep_for(stop, 60s);
  }));
  EXPECT_FALSE(loop.start([&](std::stop_token) { ++runs; }));  // still running
  loop.stop();
  // The refused start ran no body, so just the first and the restarted one are counted.
  EXPECT_EQ(runs.load(), 2);
}

TEST(Background, ManualTimeReadsAdvanceTogether) {
  ManualTime time(SysTime(std::chrono::seconds(1000)));
  const auto steady = time.steady_now();
  time.advance(1500ms);
  EXPECT_EQ(time.now(), SysTime(std::chrono::milliseconds(1001500)));
  EXPECT_EQ(time.steady_now() - steady, 1500ms);
}

}  // namespace
}  // namespace tv
