// The application handle: what back-end code may ask of the running shell (events to the page,
// the main window), and the process-wide slot that setup fills once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tv::app {

using Json = nlohmann::json;
// An event payload keeps its members in the order they were written (records have a fixed key order).
using EventJson = nlohmann::ordered_json;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the window "main" only. Safe from any thread; never blocks on the page.
  virtual void emit(std::string_view event, const EventJson& payload) = 0;

  // The main window, as the tray and the single-instance activation drive it.
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual bool main_window_visible() const = 0;

  // Ends the event loop with this exit code; the exit hook runs before the process ends.
  virtual void request_exit(int code) = 0;
};

// The process-wide handle. The first call of set_global_app_handle wins; later ones are ignored.
void set_global_app_handle(std::shared_ptr<AppHandle> handle);
// Null until setup has stored it.
std::shared_ptr<AppHandle> global_app_handle();
// Test hook: forget the stored handle.
void reset_global_app_handle_for_tests();

}  // namespace tv::app
