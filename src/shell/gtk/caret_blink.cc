#include "shell/gtk/caret_blink.h"

namespace tv::shell::gtk {

namespace {

// A day between blinks. GTK's own text fields compute their blink delays in `int` from this value, so it stays
// far below the type's limit.
constexpr int kSteadyBlinkMs = 24 * 60 * 60 * 1000;

void steady_if_not_blinking(GtkSettings* settings) {
  gboolean blink = TRUE;
  g_object_get(settings, "gtk-cursor-blink", &blink, nullptr);
  if (!blink) g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kSteadyBlinkMs, nullptr);
}

}  // namespace

void keep_caret_steady(GtkSettings* settings) {
  if (!settings) return;
  steady_if_not_blinking(settings);
  g_signal_connect(settings, "notify::gtk-cursor-blink",
                   G_CALLBACK(+[](GtkSettings* changed, GParamSpec*, gpointer) { steady_if_not_blinking(changed); }),
                   nullptr);
}

}  // namespace tv::shell::gtk
