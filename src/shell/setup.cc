/*
 * Runs the start-up sequence through two sets of callbacks, the host and the services.
 * setup_application frames the window, starts the logger and sets the exit hook on the calling
 * thread, then passes the slower steps through off_loop and, nested inside it, when_page_served. A
 * step that fails is reported and the sequence goes on. Threads started by the default services
 * collect in one list under a mutex until join_setup_tasks joins them.
 */
#include "shell/setup.h"

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/logging.h"
#include "app/paths.h"
#include "core/exit_cleanup.h"
#include "platform/dirs.h"
#include "shell/exit_hook.h"
#include "shell/stale_temporaries.h"
#include "system/geoip.h"
#include "system/system_proxy.h"

namespace tv::shell {

namespace {

constexpr const char* kTarget = "tessavorn::setup";

std::mutex tasks_mutex;
std::vector<std::thread> tasks;

void frame_main_window(SetupHost& host) {
  if (!host.has_main_window()) return;
  // The rounded-corner shadow depends on a Windows 11 build; no such build here, so it stays off.
  host.set_main_decorations(false);
  host.set_main_shadow(false);
  TV_LOG_INFO(kTarget, "Linux: decorations=false, shadow-sm=false (no rounded corners)");
  if (host.has_main_window()) TV_LOG_INFO(kTarget, "Custom titlebar enabled (decorations disabled via config)");
}

// Reports on stderr because the logger does not exist yet, or has just failed to start.
void start_logging(const SetupServices& services) {
  const auto log_dir = resolve_log_dir(services);
  std::fprintf(stderr, "Logger initialized, log_dir: %s\n", quoted_path(log_dir).c_str());
  if (auto status = services.init_logger(log_dir); !status) {
    std::fprintf(stderr, "Failed to initialize logger: %s\n", status.error().c_str());
  }
}

void clear_interrupted_writes(const SetupServices& services) {
  // An unset service is skipped here, since calling an empty std::function throws.
  if (!services.remove_stale_temporaries) return;
  if (const std::size_t removed = services.remove_stale_temporaries(); removed > 0) {
    TV_LOG_INFO(kTarget, "Temporary files of interrupted writes removed: " + std::to_string(removed));
  }
}

void prepare_geoip(const SetupServices& services) {
  if (auto status = services.ensure_geoip(); !status) {
    TV_LOG_WARN(kTarget, "Failed to ensure GeoIP database: " + status.error());
  }
  // Only the open step goes to the background, after the file step has finished. The task takes
  // its own copy of the callback, as it may outlive `services`.
  services.spawn([open = services.open_geoip] { init_geoip_task(open); });
}

void create_tray(SetupHost& host) {
  TV_LOG_INFO(kTarget, "Initializing system tray...");
  // A failed tray ends only this function; the caller still shows the main window afterwards.
  if (auto status = host.create_tray(tray::kTrayMenu, app::kProductName); !status) {
    TV_LOG_ERROR(kTarget, "Failed to initialize system tray: " + status.error());
    return;
  }
  TV_LOG_INFO(kTarget, "System tray initialized successfully");
}

void show_main_window(SetupHost& host) {
  if (!host.has_main_window()) return;
  host.show_main();
  host.focus_main();
  TV_LOG_INFO(kTarget, "Main window shown");
}

}  // namespace

std::filesystem::path resolve_log_dir(const SetupServices& services) {
  if (auto dir = services.app_data_dir()) return *dir / "logs";
  if (auto roaming = services.roaming_dir()) return *roaming / "tessavorn" / "logs";
  return std::filesystem::path(".") / "logs";
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    // The escape goes in before the character itself: a\b"c comes out as "a\\b\"c".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

void init_geoip_task(const std::function<Result<bool>()>& open_geoip) {
  auto opened = open_geoip();
  // Three outcomes: an error is a warning, true means the database is open, and false means there
  // is no file, which is an expected state and logged at debug level only.
  if (!opened) {
    TV_LOG_WARN(kTarget, "Failed to initialize GeoIP database: " + opened.error());
  } else if (*opened) {
    TV_LOG_INFO(kTarget, "GeoIP database initialized");
  } else {
    TV_LOG_DEBUG(kTarget, "GeoIP database not found, will use external API");
  }
}

SetupServices default_setup_services() {
  SetupServices services;
  services.app_data_dir = []() -> std::optional<std::filesystem::path> {
    auto dir = app::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  };
  services.roaming_dir = [] { return platform::roaming_data_dir(); };
  services.init_logger = [](const std::filesystem::path& log_dir) -> Status {
    log::LogConfig config;
    config.level = log::Level::Info;
    config.log_dir = log_dir;
    config.console_output = false;
    config.scrambled = true;
    if (auto started = log::init_logger(config); !started) return fail(started.error().display());
    return {};
  };
  services.remove_stale_temporaries = [] { return remove_stale_temporaries(writer_folders()); };
  services.ensure_geoip = [] { return system::ensure_geoip_database(); };
  services.open_geoip = [] { return system::open_geoip_database(); };
  services.recover_left_changes = [] { system::recover_system_proxy_at_start(system::desktop_proxy_backends); };
  services.spawn = [](std::function<void()> task) {
    std::lock_guard lock(tasks_mutex);
    // The thread is kept rather than detached so that it can be joined; destroying a std::thread
    // that is still joinable terminates the process.
    tasks.emplace_back(std::move(task));
  };
  return services;
}

void join_setup_tasks() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(tasks_mutex);
    // The list is emptied under the lock but joined outside it, so a task that itself calls spawn
    // does not deadlock against this wait. A second call finds only threads added since.
    running.swap(tasks);
  }
  for (auto& task : running) task.join();
}

void setup_application(SetupHost& host, const SetupServices& services) {
  app::set_global_app_handle(host.app_handle());
  frame_main_window(host);
  start_logging(services);
  TV_LOG_INFO(kTarget, std::string(app::kProductName) + " starting...");
  TV_LOG_INFO(kTarget, "Global AppHandle initialized");
  // The system-proxy step of the exit clean-up goes before the core's when it arrives.
  set_exit_cleanup([] { core::cleanup_core_on_exit(); });

  // Hands the task to the scheduler when one is set, else runs it before returning, so without
  // schedulers the whole sequence is synchronous.
  const auto run = [](const std::function<void(std::function<void()>)>& where, std::function<void()> task) {
    if (where) {
      where(std::move(task));
    } else {
      task();
    }
  };
  // `services` is captured by copy because this may run after setup_application has returned; the
  // host is captured by reference and has to outlive the queued steps.
  run(services.off_loop, [&host, services, run] {
    // Before the country database's copy: a copy cut off earlier left a temporary file of its full size.
    clear_interrupted_writes(services);
    // Before the window shows: the desktop must not stay pointed at a core that is gone.
    if (services.recover_left_changes) services.recover_left_changes();
    prepare_geoip(services);
    // Nested rather than queued beside the outer task: the window cannot show before the recovery
    // above is done, even if the page is served early.
    run(services.when_page_served, [&host] {
      create_tray(host);
      show_main_window(host);
    });
  });
}

}  // namespace tv::shell
