/*
 * Checks the zoom and window size chosen for a range of monitors, and the result when the monitor
 * size is unknown.
 */
#include "shell/window_scale.h"

#include <gtest/gtest.h>

namespace tv::shell {
namespace {

TEST(WindowScale, AutomaticScaleAndSizeFollowTheMonitor) {
  struct Case {
    double width, height, zoom;
    int window_width, window_height;
  };
  // The window is the design size times the zoom, rounded: 1366x768 has zoom 0.64, so 1100 becomes
  // 704 and 720 becomes 460.8, thus 461. Large monitors stop at zoom 1, so the window never
  // outgrows the design.
  const Case cases[] = {
      {1920, 1080, 0.9, 990, 648},  {1366, 768, 0.64, 704, 461}, {1280, 720, 0.6, 660, 432},
      {2560, 1440, 1, 1100, 720},   {3840, 2160, 1, 1100, 720},  {800, 600, 0.5, 550, 360},
      {1280, 800, 0.6 / 0.9, 733, 480},
  };
  for (const auto& c : cases) {
    const auto got = automatic_window_scale(c.width, c.height, kDesignWidth, kDesignHeight);
    EXPECT_NEAR(got.zoom, c.zoom, 1e-12) << c.width << "x" << c.height;
    EXPECT_EQ(got.width, c.window_width) << c.width << "x" << c.height;
    EXPECT_EQ(got.height, c.window_height) << c.width << "x" << c.height;
  }
  // The page computes 0.6 / 0.9 for this monitor: the shell must reach the very same number.
  EXPECT_EQ(automatic_window_scale(1280, 800, kDesignWidth, kDesignHeight).zoom, 0.6 / 0.9);
}

TEST(WindowScale, NoMonitorSizeLeavesTheDesign) {
  // Zero stands for an unknown size and must not shrink the window to nothing.
  const auto got = automatic_window_scale(0, 0, kDesignWidth, kDesignHeight);
  EXPECT_EQ(got.zoom, 1);
  EXPECT_EQ(got.width, 1100);
  EXPECT_EQ(got.height, 720);
}

}  // namespace
}  // namespace tv::shell
