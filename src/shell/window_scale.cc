/*
 * Shrinks the window by the larger of its two shares of the monitor, keeping its proportions.
 */
#include "shell/window_scale.h"

#include <algorithm>
#include <cmath>

namespace tv::shell {

namespace {
constexpr double kScreenShare = 0.6;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 1.25;
}  // namespace

ScaledWindow automatic_window_scale(double monitor_width, double monitor_height, int base_width, int base_height) {
  ScaledWindow out{1, base_width, base_height};
  // Written as negations so that NaN also keeps the base size.
  if (!(monitor_width > 0) || !(monitor_height > 0)) return out;
  const double ratio = std::max(base_width / monitor_width, base_height / monitor_height);
  // For 1100 x 720 on 1366 x 768 the larger ratio is 0.9375, so the scale is 0.64 and the window
  // 704 x 461.
  const double scale = ratio > kScreenShare ? kScreenShare / ratio : 1;
  out.zoom = std::min(kMaxScale, std::max(kMinScale, scale));
  out.width = static_cast<int>(std::round(base_width * out.zoom));
  out.height = static_cast<int>(std::round(base_height * out.zoom));
  return out;
}

}  // namespace tv::shell
