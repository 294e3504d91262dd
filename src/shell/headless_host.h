// The headless host: the back end behind JSON lines instead of a window. Requests come in one per line
// ({"id":N,"cmd":..,"args":{..}} or {"id":N,"shell":"<control>",..}), replies and events go out one per
// line; the main window is a record in memory. Used by the driver program, never shipped. A command with
// "overlap": true is answered whenever it finishes while the next lines are read, as the page's commands
// overlap.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/dispatcher.h"

namespace tv::shell {

class HeadlessHost final : public app::AppHandle, public std::enable_shared_from_this<HeadlessHost> {
 public:
  struct Window {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
  };

  // What a user does to the windows and the tray: handled in order, answered like a command.
  using Control = std::function<app::Reply(HeadlessHost& host, const app::Json& request)>;

  explicit HeadlessHost(std::ostream& out);

  // app::AppHandle: events are printed as {"event":..,"payload":..}.
  void emit(std::string_view event, const app::EventJson& payload) override;
  void show_main_window() override;
  void hide_main_window() override;
  void focus_main_window() override;
  bool main_window_visible() const override;
  void request_exit(int code) override;

  Window main_window() const;
  void set_main_window(const Window& window);

  // Registers a shell control by name (before serve).
  void add_control(std::string name, Control control);
  // Runs once at the end, after the last request has been answered.
  void set_exit_hook(std::function<void()> hook);

  // Serves requests until the input ends or an exit is requested; every handler has finished and the
  // exit hook has run when it returns the exit code.
  int serve(std::istream& in, app::Dispatcher& dispatcher);

 private:
  void write_line(const nlohmann::ordered_json& line);
  // Takes the reply: a large value moves into its line rather than standing twice.
  void answer(const app::Json& id, app::Reply reply);
  app::Reply run_command(app::Dispatcher& dispatcher, const app::Json& request);
  void start_command(app::Dispatcher& dispatcher, const app::Json& request);
  app::Reply run_control(const app::Json& request);

  std::ostream& out_;
  std::mutex out_mutex_;
  mutable std::mutex window_mutex_;
  Window window_;
  std::map<std::string, Control, std::less<>> controls_;
  std::function<void()> exit_hook_;
  std::mutex exit_mutex_;
  std::optional<int> exit_code_;
};

}  // namespace tv::shell
