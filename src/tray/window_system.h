// What the tray, window and single-instance handlers ask of a host: its windows by label, the
// events to the page and the end of the event loop. Both hosts (GTK and headless) implement it.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tv::tray {

inline constexpr std::string_view kMainWindow = "main";

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual bool has_window(std::string_view label) const = 0;
  // Each operation reports whether it worked; the handlers ignore failures.
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  // nullopt when the window cannot be asked.
  virtual std::optional<bool> is_minimized(std::string_view label) const = 0;

  // Sends an event to the page; failures are swallowed by the host.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Ends the event loop with this code; the exit hook runs before the process ends.
  virtual void exit(int code) = 0;
  // Whether the desktop shows the tray icon, the way back to a hidden window.
  virtual bool tray_shown() const { return true; }
};

}  // namespace tv::tray
