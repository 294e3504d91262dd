/*
 * Turns shell controls into a change of the window record, a call to a tray handler, or both. The
 * handlers are given the HeadlessWindows and act on the window through it. The record lives in the
 * host, so the methods here copy it, change the copy and store it whole. They store before they
 * raise a focus event, so a handler that reads the window sees the new state.
 */
#include "shell/headless_controls.h"

#include <map>
#include <string>

#include "tray/tray_menu.h"
#include "tray/window_events.h"

namespace tv::shell {

namespace {

using app::Json;
using app::Reply;
using tray::kMainWindow;

// A missing key gives the fallback; a value that is no string or not in the table gives nullopt,
// which read_icon_event reports. For "button", {} means left and {"button":"top"} is an error.
template <class T>
std::optional<T> pick(const Json& request, const char* key, const std::map<std::string, T, std::less<>>& names,
                      T fallback) {
  const auto it = request.find(key);
  if (it == request.end()) return fallback;
  if (!it->is_string()) return std::nullopt;
  const auto found = names.find(it->get<std::string>());
  if (found == names.end()) return std::nullopt;
  return found->second;
}

// A label that is missing or no string means the main window; another string is passed on without
// asking whether such a window exists.
std::string label_of(const Json& request) {
  const auto it = request.find("label");
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string(kMainWindow);
}

Reply read_icon_event(const Json& request, tray::IconEvent& event) {
  using K = tray::IconEventKind;
  using B = tray::MouseButton;
  using S = tray::ButtonState;
  const auto kind = pick<K>(request, "kind",
                            {{"click", K::Click}, {"double_click", K::DoubleClick}, {"enter", K::Enter},
                             {"move", K::Move}, {"leave", K::Leave}},
                            K::Click);
  const auto button = pick<B>(request, "button", {{"left", B::Left}, {"right", B::Right}, {"middle", B::Middle}},
                              B::Left);
  const auto state = pick<S>(request, "state", {{"up", S::Up}, {"down", S::Down}}, S::Up);
  // The event is written only when all three are valid: {"kind":"enter"} gives enter, left and up.
  if (!kind || !button || !state) return fail(std::string("invalid tray event"));
  event = {*kind, *button, *state};
  return app::ReplyJson(nullptr);
}

}  // namespace

bool HeadlessWindows::has_window(std::string_view label) const { return label == kMainWindow; }

bool HeadlessWindows::show(std::string_view label) {
  if (!has_window(label)) return false;
  auto window = host_->main_window();
  window.visible = true;  // showing never restores a minimised window
  host_->set_main_window(window);
  return true;
}

bool HeadlessWindows::hide(std::string_view label) {
  if (!has_window(label)) return false;
  auto window = host_->main_window();
  const bool had_focus = window.focused;
  window.visible = false;
  window.focused = false;
  host_->set_main_window(window);
  // Hiding again from inside the handler raises no second event, because focused is already stored
  // as false.
  if (had_focus) tray::main_window_event_handler(*this, label, tray::WindowEventKind::FocusLost);
  return true;
}

bool HeadlessWindows::focus(std::string_view label) {
  if (!has_window(label)) return false;
  const auto window = host_->main_window();
  // A hidden or minimised window cannot take focus; one that already has it succeeds without
  // another event.
  if (!window.visible || window.minimized) return false;
  if (!window.focused) set_focused(label, true);
  return true;
}

std::optional<bool> HeadlessWindows::is_minimized(std::string_view label) const {
  if (!has_window(label)) return std::nullopt;
  return host_->main_window().minimized;
}

void HeadlessWindows::emit(std::string_view event, const nlohmann::ordered_json& payload) { host_->emit(event, payload); }

void HeadlessWindows::exit(int code) { host_->request_exit(code); }

void HeadlessWindows::minimize() {
  auto window = host_->main_window();
  window.minimized = true;
  host_->set_main_window(window);
  // The local copy still tells the focus before minimising. set_focused reads the record afresh,
  // so the minimized flag stored above survives.
  if (window.focused) set_focused(kMainWindow, false);
}

void HeadlessWindows::restore() {
  auto window = host_->main_window();
  window.minimized = false;
  host_->set_main_window(window);
  // The cleared flag has to be stored first, since focus refuses a minimised window.
  if (window.visible) focus(kMainWindow);
}

// Raises the event even when the flag stays the same, and asks nothing about visibility; focus
// checks that before it calls. For other labels the record is left alone.
void HeadlessWindows::set_focused(std::string_view label, bool focused) {
  if (label == kMainWindow) {
    auto window = host_->main_window();
    window.focused = focused;
    host_->set_main_window(window);
  }
  tray::main_window_event_handler(*this, label,
                                  focused ? tray::WindowEventKind::FocusGained : tray::WindowEventKind::FocusLost);
}

void install_shell_controls(HeadlessHost& host, HeadlessWindows& windows) {
  const auto done = [] { return Reply(app::ReplyJson(nullptr)); };
  host.add_control("close", [&windows, done](HeadlessHost&, const Json& request) {
    // No window state is changed here: the handler decides what closing does.
    tray::main_window_event_handler(windows, label_of(request), tray::WindowEventKind::CloseRequested);
    return done();
  });
  host.add_control("minimize", [&windows, done](HeadlessHost&, const Json&) {
    windows.minimize();
    return done();
  });
  host.add_control("restore", [&windows, done](HeadlessHost&, const Json&) {
    windows.restore();
    return done();
  });
  host.add_control("focus", [&windows, done](HeadlessHost&, const Json& request) {
    windows.set_focused(label_of(request), true);
    return done();
  });
  host.add_control("blur", [&windows, done](HeadlessHost&, const Json& request) {
    windows.set_focused(label_of(request), false);
    return done();
  });
  host.add_control("tray_menu", [&windows, done](HeadlessHost&, const Json& request) -> Reply {
    const auto item = request.find("item");
    if (item == request.end() || !item->is_string()) return fail(std::string("invalid tray menu item"));
    tray::handle_tray_menu_event(windows, item->get<std::string>());
    return done();
  });
  host.add_control("tray_click", [&windows](HeadlessHost&, const Json& request) -> Reply {
    tray::IconEvent event;
    auto read = read_icon_event(request, event);
    // The result of the read is also the answer; after an error the handler is not called.
    if (read) tray::handle_tray_icon_event(windows, event);
    return read;
  });
  host.add_control("quit", [&windows, done](HeadlessHost&, const Json&) {
    // Takes the menu's path rather than calling exit, so quitting runs the same handler as
    // choosing the item.
    tray::handle_tray_menu_event(windows, tray::kQuitItem);
    return done();
  });
  host.add_control("second_instance", [&windows, done](HeadlessHost&, const Json&) {
    tray::handle_second_instance(windows);
    return done();
  });
  host.add_control("window", [](HeadlessHost& h, const Json&) {
    const auto window = h.main_window();
    return Reply(app::ReplyJson{{"visible", window.visible}, {"focused", window.focused}, {"minimized", window.minimized}});
  });
}

}  // namespace tv::shell
