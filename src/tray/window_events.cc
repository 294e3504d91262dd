/*
 * Decides what becomes of a window event and tells the page when visibility changes. A close
 * request for the main window is answered by hiding or quitting, and the other events yield
 * Proceed. Nothing is remembered between calls, so repeated focus events repeat the message.
 */
#include "tray/window_events.h"

#include <string>

#include "app/logging.h"

namespace tv::tray {

namespace {
// The platform name the log line carries.
constexpr std::string_view kOsName = "linux";
}  // namespace

CloseVerdict main_window_event_handler(WindowSystem& windows, std::string_view label, WindowEventKind event) {
  switch (event) {
    case WindowEventKind::CloseRequested:
      if (label == kMainWindow && !windows.tray_shown()) {
        // Hidden with no tray icon to bring it back, the client could only be ended by a second launch.
        TV_LOG_INFO("tessavorn::tray", "No tray on this desktop: closing the main window quits (" + std::string(kOsName) + ")");
        windows.exit(0);
        // Prevented although the client quits: the end comes from exit, not from the window
        // closing.
        return CloseVerdict::Prevent;
      }
      if (label == kMainWindow) {
        windows.hide(label);
        windows.emit(kVisibilityEvent, {{"visible", false}});
        TV_LOG_INFO("tessavorn::tray", "Main window hidden to tray (" + std::string(kOsName) + ")");
        return CloseVerdict::Prevent;
      }
      TV_LOG_INFO("tessavorn::tray", "Non-main window closing: " + std::string(label));
      return CloseVerdict::Proceed;
    case WindowEventKind::FocusGained:
      windows.emit(kVisibilityEvent, {{"visible", true}});
      break;
    case WindowEventKind::FocusLost:
      // Losing focus alone does not mean hidden, as another window may just be in front. A window
      // that cannot be asked counts as not minimized.
      if (windows.is_minimized(label).value_or(false)) windows.emit(kVisibilityEvent, {{"visible", false}});
      break;
    case WindowEventKind::Other:
      break;
  }
  return CloseVerdict::Proceed;
}

void handle_second_instance(WindowSystem& windows) {
  if (!windows.has_window(kMainWindow)) return;
  windows.show(kMainWindow);
  windows.focus(kMainWindow);
}

}  // namespace tv::tray
