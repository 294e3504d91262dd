// The window host: start-up, the main window and its state, a single instance, the embedded page, and the GTK and
// headless hosts.
//
// The setup step that runs once when the event loop starts: global handle, window frame, logging,
// country database, tray, and the main window shown. Both hosts run it; no failure stops the start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "tray/tray_menu.h"
#include "utils/result.h"

namespace tv::shell {

// What setup asks of the host it runs in.
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  virtual std::shared_ptr<app::AppHandle> app_handle() = 0;
  virtual bool has_main_window() = 0;
  virtual bool set_main_decorations(bool on) = 0;
  virtual bool set_main_shadow(bool on) = 0;
  virtual bool show_main() = 0;
  virtual bool focus_main() = 0;
  // Builds the tray icon; a failure text ends the tray creation. An icon that cannot be decoded is a
  // damaged build: the host stops the process with "Failed to load tray icon".
  virtual Status create_tray(std::span<const tray::MenuEntry> menu, std::string_view tooltip) = 0;
};

// The back-end services setup calls; tests replace them.
struct SetupServices {
  // The application directory, when it can be determined.
  std::function<std::optional<std::filesystem::path>()> app_data_dir;
  // The roaming application-data folder, when it can be determined.
  std::function<std::optional<std::filesystem::path>()> roaming_dir;
  std::function<Status(const std::filesystem::path& log_dir)> init_logger;
  // Removes what writes cut off by an earlier run's end left behind; returns how many files went.
  std::function<std::size_t()> remove_stale_temporaries;
  std::function<Status()> ensure_geoip;
  std::function<Result<bool>()> open_geoip;
  // Undoes what an earlier run that did not end cleanly left behind (its core, its system proxy).
  std::function<void()> recover_left_changes;
  // Runs a task in the background without waiting for it.
  std::function<void(std::function<void()>)> spawn;
  // Where the slower steps go, in their order: the country-database step through `off_loop`, then the
  // tray and window steps through `when_page_served`. Unset, each runs at once on the calling thread; the
  // desktop host moves the first off its event loop and the second behind the page's first message, so
  // the page is served first.
  std::function<void(std::function<void()>)> off_loop;
  std::function<void(std::function<void()>)> when_page_served;
};

// The services of the real back end.
SetupServices default_setup_services();

// Waits for the background tasks that default_setup_services() started, so none is cut off while the
// process tears down. Called by the hosts once their event loop has ended.
void join_setup_tasks();

// The log folder: <app dir>/logs, else <roaming>/tessavorn/logs, else ./logs.
std::filesystem::path resolve_log_dir(const SetupServices& services);

// A path as the start line prints it: in double quotes, backslashes and quotes escaped.
std::string quoted_path(const std::filesystem::path& path);

// The setup sequence; always succeeds.
void setup_application(SetupHost& host, const SetupServices& services);

// The background task of setup: opens the country database and logs the outcome.
void init_geoip_task(const std::function<Result<bool>()>& open_geoip);

}  // namespace tv::shell
