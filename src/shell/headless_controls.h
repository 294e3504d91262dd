// The window and tray of the headless host: what a user does to them arrives as shell controls
// ({"shell":"close"}, {"shell":"tray_menu","item":"quit"}, ...), and the same tray, window and setup
// rules as in the desktop client decide what happens.
//
// Controls: close {label}, minimize, restore, focus {label}, blur {label}, tray_menu {item},
// tray_click {kind: click|double_click|enter|move|leave, button: left|right|middle, state: up|down},
// quit, second_instance, window (answers {visible, focused, minimized}).
#pragma once

#include <memory>

#include "shell/headless_host.h"
#include "shell/setup.h"
#include "tray/window_system.h"

namespace tv::shell {

// The in-memory main window as the handlers and setup see it.
class HeadlessWindows final : public tray::WindowSystem, public SetupHost {
 public:
  explicit HeadlessWindows(std::shared_ptr<HeadlessHost> host) : host_(std::move(host)) {}

  bool has_window(std::string_view label) const override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool focus(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) const override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void exit(int code) override;

  std::shared_ptr<app::AppHandle> app_handle() override { return host_; }
  bool has_main_window() override { return true; }
  bool set_main_decorations(bool) override { return true; }
  bool set_main_shadow(bool) override { return true; }
  bool show_main() override { return show(tray::kMainWindow); }
  bool focus_main() override { return focus(tray::kMainWindow); }
  Status create_tray(std::span<const tray::MenuEntry>, std::string_view) override { return {}; }

  // What the desktop's window manager does, with the events the window would report.
  void minimize();
  void restore();
  void set_focused(std::string_view label, bool focused);

 private:
  std::shared_ptr<HeadlessHost> host_;
};

// Registers the controls on `host`; `windows` must outlive it.
void install_shell_controls(HeadlessHost& host, HeadlessWindows& windows);

}  // namespace tv::shell
