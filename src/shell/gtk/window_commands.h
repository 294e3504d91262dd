// The shell's own operations the page may call on its window and web view
// ("plugin:window|<op>", "plugin:webview|<op>", "plugin:app|<op>", "plugin:clipboard-manager|<op>"):
//   window: close, minimize, toggle_maximize (also internal_toggle_maximize), set_size {width, height}
//           in logical pixels, start_dragging, scale_factor, current_monitor, inner_size, is_minimized,
//           is_maximized, is_visible, is_focused
//   webview: set_zoom {value}
//   app: version, name, identifier
//   clipboard-manager: write_text {text}
// The window's scale changes are pushed as the event "window-scale-changed" {scaleFactor, size}.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"

namespace tv::shell::gtk {

class Host;

inline constexpr std::string_view kScaleChangedEvent = "window-scale-changed";

bool is_facility_command(std::string_view command);

// Runs one facility operation on the main window; an operation the shell does not have fails with
// "Command <name> not found".
app::Reply run_facility_command(Host& host, std::string_view command, const app::Json& args);

app::ReplyJson scale_change_payload(Host& host);

}  // namespace tv::shell::gtk
