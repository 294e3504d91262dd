// The tray icon and its menu, and the window events behind them.
//
// The tray icon: its fixed description and menu, and the handlers of its menu items and mouse events.
#pragma once

#include <array>
#include <string_view>

#include "tray/window_system.h"

namespace tv::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kShowWindowItem = "show_window";
inline constexpr std::string_view kQuitItem = "quit";

struct MenuEntry {
  std::string_view id;    // empty for the separator
  std::string_view text;  // empty for the separator
  bool separator() const { return id.empty(); }
};

// Top to bottom.
inline constexpr std::array<MenuEntry, 3> kTrayMenu{{
    {kShowWindowItem, "显示窗口"},
    {{}, {}},
    {kQuitItem, "退出"},
}};

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct IconEvent {
  IconEventKind kind = IconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;  // clicks only
};

// Shows and focuses window "main" and tells the page it is visible; nothing when it is missing.
void bring_up_main_window(WindowSystem& windows);

// A chosen menu item, by identifier.
void handle_tray_menu_event(WindowSystem& windows, std::string_view item_id);

// True for the two events that bring the main window up: a left click released, a left double click.
bool icon_event_brings_up(const IconEvent& event);
void handle_tray_icon_event(WindowSystem& windows, const IconEvent& event);

}  // namespace tv::tray
