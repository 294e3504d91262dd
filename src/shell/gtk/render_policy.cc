/*
 * Asks once whether a GPU can render and lets that one answer steer the web view's settings, GTK's
 * environment and the page's root class. With a GPU, all three functions change nothing.
 */
#include "shell/gtk/render_policy.h"

#include "shell/render_mode.h"

namespace tv::shell::gtk {

namespace {

bool paints_on_cpu() {
  static const bool cpu = !gpu_rendering_available();
  return cpu;
}

}  // namespace

void apply_render_policy(WebKitWebView* view) {
  if (!paints_on_cpu()) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

bool keep_gtk_off_gl() {
  // A GDK_GL that is already set, even to an empty value, gives false, so the caller does not
  // unset it.
  if (!paints_on_cpu() || g_getenv("GDK_GL")) return false;
  return g_setenv("GDK_GL", "disable", FALSE);
}

void tell_page_render_policy(WebKitUserContentManager* content) {
  if (!paints_on_cpu()) return;
  WebKitUserScript* script = webkit_user_script_new("document.documentElement.classList.add('cpu-painting');",
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace tv::shell::gtk
