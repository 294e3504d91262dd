// Window events of the application (close, focus) and the activation by a second launch: the main
// window hides to the tray instead of closing (and quits where no tray is shown), and the page hears when it
// becomes (in)visible.
#pragma once

#include <string_view>

#include "tray/window_system.h"

namespace tv::tray {

inline constexpr std::string_view kVisibilityEvent = "window-visibility";

enum class WindowEventKind { CloseRequested, FocusGained, FocusLost, Other };

enum class CloseVerdict { Proceed, Prevent };

// Returns Prevent when a close request must not go through (window "main").
CloseVerdict main_window_event_handler(WindowSystem& windows, std::string_view label, WindowEventKind event);

// A second launch of the program: show and focus "main"; emits nothing.
void handle_second_instance(WindowSystem& windows);

}  // namespace tv::tray
