// The text caret of the client's web views where the desktop turns cursor blinking off.
#pragma once

#include <gtk/gtk.h>

namespace tv::shell::gtk {

// The web engine repaints a caret that is not to blink as often as it can: a busy core for as long as a text
// field has the focus. Where the desktop asks for no blinking, at start or while the client runs, `settings` ask
// instead for a blink so slow that it never comes, which the engine draws as a steady caret. GTK keeps values the
// program set over the desktop's, so the caret stays steady until the client starts again.
void keep_caret_steady(GtkSettings* settings);

}  // namespace tv::shell::gtk
