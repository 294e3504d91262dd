// The scale the page gives the window on a first start (automatic mode), worked out by the shell before the page
// loads, so that the page opens at its final zoom and size instead of laying itself out twice.
#pragma once

namespace tv::shell {

// The page's one desktop design, in page pixels, which it zooms as a whole to fit the monitor.
inline constexpr int kDesignWidth = 1100;
inline constexpr int kDesignHeight = 720;

struct ScaledWindow {
  double zoom = 1;
  int width = 0;
  int height = 0;
};

// The largest scale, at most 1 and at least 0.5, at which a `base_width` x `base_height` window takes no more than
// 60 % of a monitor of `monitor_width` x `monitor_height` logical pixels, and the window's size at that scale.
// The arithmetic is the page's own, step for step, so both arrive at the same numbers.
ScaledWindow automatic_window_scale(double monitor_width, double monitor_height, int base_width, int base_height);

}  // namespace tv::shell
