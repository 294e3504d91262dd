// How the client's web views draw: composited on the GPU where there is one, otherwise painted on the CPU.
#pragma once

#include <webkit2/webkit2.h>

namespace tv::shell::gtk {

// Without a GPU, composited drawing runs through a software GL rasteriser, several times slower than plain
// CPU painting; such machines get the view's non-composited mode.
void apply_render_policy(WebKitWebView* view);

// On such machines GTK is kept from setting up GL, which there would load the software rasteriser and its
// compiler for nothing: the windows never draw with it. Called before GTK starts; a GDK_GL the user set wins.
// Returns whether it changed the environment, which the caller then restores once GTK has read it.
bool keep_gtk_off_gl();

// On such machines the client's own page is told so before its scripts run (the class "cpu-painting" on its
// root element), so that it leaves out effects that cost a large share of a core to repaint there.
void tell_page_render_policy(WebKitUserContentManager* content);

}  // namespace tv::shell::gtk
