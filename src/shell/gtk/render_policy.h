// How the client's web views draw: composited on the GPU where there is one, otherwise painted on the CPU.
#pragma once

#include <webkit2/webkit2.h>

namespace tv::shell::gtk {

// Without a GPU, composited drawing runs through a software GL rasteriser, several times slower than plain
// CPU painting; such machines get the view's non-composited mode.
void apply_render_policy(WebKitWebView* view);

}  // namespace tv::shell::gtk
