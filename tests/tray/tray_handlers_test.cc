/*
 * Drives the tray and window handlers with a FakeWindows and compares the recorded calls, order
 * included, with what each event should cause. Mostly a table of cases is walked with a new fake
 * for each, so no call carries over from one case to the next. The close and focus tests also
 * check the verdict, which tells whether the window may really close.
 */
#include <gtest/gtest.h>

#include "tray/fake_windows.h"
#include "tray/tray_menu.h"
#include "tray/window_events.h"

namespace tv::tray {
namespace {

using Calls = std::vector<std::string>;
// The full sequence for a menu or icon action: the page is told it is visible after the window has
// been shown and focused.
const Calls kBringUp = {"show main", "focus main", R"(emit window-visibility {"visible":true})"};

TEST(TrayMenu, HasShowSeparatorQuitInOrder) {
  ASSERT_EQ(kTrayMenu.size(), 3u);
  // The id is what handle_tray_menu_event compares; the text is what the user reads.
  EXPECT_EQ(kTrayMenu[0].id, "show_window");
  EXPECT_EQ(kTrayMenu[0].text, "显示窗口");
  EXPECT_TRUE(kTrayMenu[1].separator());
  EXPECT_EQ(kTrayMenu[2].id, "quit");
  EXPECT_EQ(kTrayMenu[2].text, "退出");
}

// Identifiers are neither trimmed nor case-folded: "Quit" and "show_window " with a trailing space
// do nothing, just like an empty one.
TEST(TrayMenu, ItemsActByExactIdentifier) {
  struct Case {
    std::string item;
    Calls expected;
  };
  const Case cases[] = {
      {"show_window", kBringUp},
      {"quit", {"exit 0"}},
      {"Quit", {}},
      {"show_window ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    test::FakeWindows windows;
    handle_tray_menu_event(windows, c.item);
    EXPECT_EQ(windows.calls, c.expected) << "item '" << c.item << "'";
  }
}

// The page's event is left out too, not just show and focus.
TEST(TrayMenu, ShowWindowWithoutMainWindowDoesNothing) {
  test::FakeWindows windows;
  windows.main_exists = false;
  handle_tray_menu_event(windows, "show_window");
  EXPECT_TRUE(windows.calls.empty());
}

// A single click comes as a press and a release, and acting on the release alone brings the window
// up once per click. A double click counts in either button state.
TEST(TrayIcon, OnlyLeftReleaseAndLeftDoubleClickBringTheWindowUp) {
  using K = IconEventKind;
  using B = MouseButton;
  using S = ButtonState;
  struct Case {
    IconEvent event;
    bool brings_up;
  };
  const Case cases[] = {
      {{K::Click, B::Left, S::Up}, true},      {{K::Click, B::Left, S::Down}, false},
      {{K::DoubleClick, B::Left, S::Up}, true}, {{K::DoubleClick, B::Left, S::Down}, true},
      {{K::Click, B::Right, S::Up}, false},    {{K::Click, B::Middle, S::Up}, false},
      {{K::DoubleClick, B::Right, S::Up}, false}, {{K::DoubleClick, B::Middle, S::Up}, false},
      {{K::Enter, B::Left, S::Up}, false},     {{K::Move, B::Left, S::Up}, false},
      {{K::Leave, B::Left, S::Up}, false},
  };
  for (const auto& c : cases) {
    test::FakeWindows windows;
    handle_tray_icon_event(windows, c.event);
    EXPECT_EQ(windows.calls, c.brings_up ? kBringUp : Calls{})
        << "kind " << int(c.event.kind) << " button " << int(c.event.button) << " state " << int(c.event.state);
  }
}

// Prevent keeps the window alive so that the tray can show it again later.
TEST(WindowEvents, ClosingMainHidesItAndTellsThePage) {
  test::FakeWindows windows;
  EXPECT_EQ(main_window_event_handler(windows, "main", WindowEventKind::CloseRequested), CloseVerdict::Prevent);
  EXPECT_EQ(windows.calls, (Calls{"hide main", R"(emit window-visibility {"visible":false})"}));
}

// Without a tray icon a hidden window could not be brought back from there, so closing ends the
// program. The verdict is still Prevent, as the exit is asked for through the window system.
TEST(WindowEvents, ClosingMainWithNoTrayQuits) {
  test::FakeWindows windows;
  windows.tray = false;
  EXPECT_EQ(main_window_event_handler(windows, "main", WindowEventKind::CloseRequested), CloseVerdict::Prevent);
  EXPECT_EQ(windows.calls, (Calls{"exit 0"}));
}

// The main window is known by its exact label: neither another case nor a longer name starting
// with "main" counts.
TEST(WindowEvents, ClosingAnotherWindowProceedsQuietly) {
  for (const char* label : {"browser", "Main", "main2"}) {
    test::FakeWindows windows;
    EXPECT_EQ(main_window_event_handler(windows, label, WindowEventKind::CloseRequested), CloseVerdict::Proceed);
    EXPECT_TRUE(windows.calls.empty()) << label;
  }
}

// Losing focus counts as hidden only when the window is known to be minimized. With false, another
// window merely came to the front, and with nullopt the query failed; both stay silent. Gaining
// focus reports visible for either label.
TEST(WindowEvents, FocusRulesIgnoreTheLabel) {
  struct Case {
    const char* label;
    WindowEventKind event;
    std::optional<bool> minimized;
    Calls expected;
  };
  const std::string shown = R"(emit window-visibility {"visible":true})";
  const std::string hidden = R"(emit window-visibility {"visible":false})";
  const Case cases[] = {
      {"main", WindowEventKind::FocusGained, false, {shown}},
      {"browser", WindowEventKind::FocusGained, false, {shown}},
      {"main", WindowEventKind::FocusLost, true, {hidden}},
      {"browser", WindowEventKind::FocusLost, true, {hidden}},
      {"main", WindowEventKind::FocusLost, false, {}},
      {"main", WindowEventKind::FocusLost, std::nullopt, {}},
      {"main", WindowEventKind::Other, true, {}},
  };
  for (const auto& c : cases) {
    test::FakeWindows windows;
    windows.minimized = c.minimized;
    EXPECT_EQ(main_window_event_handler(windows, c.label, c.event), CloseVerdict::Proceed);
    EXPECT_EQ(windows.calls, c.expected) << c.label << " event " << int(c.event);
  }
}

// Differs from kBringUp by leaving out the visibility event.
TEST(SecondInstance, ShowsAndFocusesMainWithoutAnEvent) {
  test::FakeWindows windows;
  handle_second_instance(windows);
  EXPECT_EQ(windows.calls, (Calls{"show main", "focus main"}));

  test::FakeWindows none;
  none.main_exists = false;
  handle_second_instance(none);
  EXPECT_TRUE(none.calls.empty());
}

}  // namespace
}  // namespace tv::tray
