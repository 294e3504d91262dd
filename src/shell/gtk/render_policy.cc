#include "shell/gtk/render_policy.h"

#include "shell/render_mode.h"

namespace tv::shell::gtk {

void apply_render_policy(WebKitWebView* view) {
  static const bool gpu = gpu_rendering_available();
  if (gpu) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tv::shell::gtk
