/*
 * Turns tray input into calls on the host's WindowSystem. Menu choices are matched by identifier
 * and mouse events pass a filter first; both routes to the window end in the same function. No
 * state is kept here.
 */
#include "tray/tray_menu.h"

#include <string>

#include "app/logging.h"
#include "tray/window_events.h"

namespace tv::tray {

void bring_up_main_window(WindowSystem& windows) {
  // Checked first, so the page is not told it is visible when there is no window.
  if (!windows.has_window(kMainWindow)) return;
  windows.show(kMainWindow);
  windows.focus(kMainWindow);
  windows.emit(kVisibilityEvent, {{"visible", true}});
}

void handle_tray_menu_event(WindowSystem& windows, std::string_view item_id) {
  if (item_id == kShowWindowItem) {
    bring_up_main_window(windows);
  } else if (item_id == kQuitItem) {
    TV_LOG_INFO("tessavorn::tray", "Tray: Quit requested");
    windows.exit(0);
  } else {
    TV_LOG_DEBUG("tessavorn::tray", "Tray: Unknown menu event: " + std::string(item_id));
  }
}

bool icon_event_brings_up(const IconEvent& event) {
  if (event.button != MouseButton::Left) return false;
  // Acting on the release alone keeps one click from counting twice.
  return (event.kind == IconEventKind::Click && event.state == ButtonState::Up) ||
         event.kind == IconEventKind::DoubleClick;
}

void handle_tray_icon_event(WindowSystem& windows, const IconEvent& event) {
  if (icon_event_brings_up(event)) bring_up_main_window(windows);
}

}  // namespace tv::tray
