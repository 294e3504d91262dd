// The desktop host: the undecorated main window with its web view, the page bridge, window events and
// the event loop. It is the application handle the back end talks to and the window system the tray
// and window handlers drive.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "shell/gtk/page_bridge.h"
#include "shell/reply_store.h"
#include "shell/reply_tag.h"
#include "shell/setup.h"
#include "shell/window_state.h"
#include "shell/gtk/tray_host_watch.h"
#include "tray/window_system.h"

namespace tv::shell::gtk {

class Indicator;

struct HostOptions {
  std::filesystem::path app_dir;  // web data and window positions live here
  bool automation = false;        // let WebKitWebDriver drive the window (tests only)
};

class Host final : public app::AppHandle,
                   public tray::WindowSystem,
                   public SetupHost,
                   public std::enable_shared_from_this<Host> {
 public:
  Host(const app::AppContext& context, app::Dispatcher& dispatcher, HostOptions options);
  ~Host() override;

  // Creates the window the context declares and loads the page. Main thread.
  void create_main_window();
  // Runs the event loop; returns the exit code given to exit().
  int run_loop();

  // app::AppHandle (any thread)
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void show_main_window() override;
  void hide_main_window() override;
  void focus_main_window() override;
  bool main_window_visible() const override;
  void request_exit(int code) override;

  // tray::WindowSystem (main thread)
  bool has_window(std::string_view label) const override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool focus(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) const override;
  void exit(int code) override;
  bool tray_shown() const override;

  // SetupHost (main thread)
  std::shared_ptr<app::AppHandle> app_handle() override;
  bool has_main_window() override;
  bool set_main_decorations(bool on) override;
  bool set_main_shadow(bool on) override;
  bool show_main() override;
  bool focus_main() override;
  Status create_tray(std::span<const tray::MenuEntry> menu, std::string_view tooltip) override;

  // Saves the main window's position to the window-state file.
  void save_window_state();

  // Runs `task` on the main loop once the page has been served: at its first message, or when its load
  // ended or failed without one; at once (on the main loop) when that has happened. Any thread.
  void when_page_served(std::function<void()> task);

  GtkWindow* main_window() const { return window_; }
  WebKitWebView* main_view() const { return view_; }
  const app::AppContext& context() const { return context_; }
  // True when the view shows our own page (app://main).
  bool view_on_own_page() const;

 private:
  struct Signals;
  friend struct Signals;

  void build_web_view();
  void open_at_automatic_scale();
  void load_page();
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // A reply's JSON text (or its failure text), made on the command's own thread: serialising a large reply
  // on the main thread held up the window's drawing. Only the outcome is wanted: null in place of the reply.
  // A page that reuses replies has it tagged, and the mark in its place where it holds that reply already.
  static Result<TaggedReply, std::string> reply_text(const app::Reply& result, const PageMessage& message);
  // A large reply is kept for the page to fetch, and the page is given the marker and its id.
  void answer(WebKitScriptMessageReply* reply, JSCContext* context, Result<TaggedReply, std::string> tagged);
  void serve_reply(WebKitURISchemeRequest* request, std::string_view id);
  void push_event(const std::string& event, const std::string& payload_json);
  void restore_position();
  // Main thread: opens the page-served gate once and runs what waited for it.
  void mark_page_served(const char* why);

  const app::AppContext& context_;
  app::Dispatcher& dispatcher_;
  HostOptions options_;
  WindowStateFile window_state_;
  std::string bridge_token_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  ReplyStore replies_;  // main thread only
  std::unique_ptr<Indicator> indicator_;
  std::unique_ptr<TrayHostWatch> tray_watch_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> minimized_{false};
  int exit_code_ = 0;
  bool first_message_seen_ = false;                   // main thread
  bool page_served_ = false;                          // main thread
  std::vector<std::function<void()>> page_waiters_;   // main thread
};

// Runs `fn` on the main loop's thread (at once when already there).
void run_on_main(std::function<void()> fn);

}  // namespace tv::shell::gtk
