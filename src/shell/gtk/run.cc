#include "shell/gtk/run.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/logging.h"
#include "app/test_switches.h"
#include "browser/window_shell.h"
#include "commands/register.h"
#include "events/delay_tests.h"
#include "platform/descriptor_table.h"
#include "platform/dirs.h"
#include "shell/exit_hook.h"
#include "shell/gtk/browser_window.h"
#include "shell/gtk/caret_blink.h"
#include "shell/gtk/glib_log.h"
#include "shell/gtk/host.h"
#include "shell/gtk/render_policy.h"
#include "shell/gtk/test_switches.h"
#include "shell/setup.h"
#include "shell/single_instance.h"
#include "tray/window_events.h"
#include "utils/files.h"

namespace tv::shell::gtk {

namespace {

// The descriptors the client holds beside a delay test's sockets: the web engine's channels and shared memory,
// the core's pipes, files, the tray's and the desktop's connections.
constexpr std::size_t kOwnDescriptors = 512;

// The web view's data and the window positions live in the application directory.
std::filesystem::path prepare_app_dir() {
  auto roaming = platform::roaming_data_dir();
  const auto dir = roaming ? *roaming / app::kAppIdentifier : std::filesystem::path(".") / app::kAppIdentifier;
  if (auto made = ensure_private_dir(dir); !made) {
    std::fprintf(stderr, "Cannot prepare %s: %s\n", dir.c_str(), made.error().message.c_str());
  }
  return dir;
}

void log_engine_version() {
  TV_LOG_INFO(log::kShellTarget, "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                                     std::to_string(webkit_get_minor_version()) + "." +
                                     std::to_string(webkit_get_micro_version()));
}

// A session that ends (or Ctrl+C) takes the same road as the tray's quit, so the exit clean-up runs.
void quit_on_signals(const std::shared_ptr<Host>& host) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<Host*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        host.get());
  }
}

}  // namespace

int run() {
  // Grown ahead of a delay test's sockets, which grew it mid-test while the window's message thread waited out
  // each growth with the page's next frame. The web engine has threads before this one runs, so the growth waits
  // out a grace period too: on a thread of its own, off the start-up's path.
  std::thread([] { platform::reserve_descriptors(kOwnDescriptors + events::kMaxParallelDelayTests); }).detach();
  // Blank windows on some GPUs otherwise.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The page's script heap is collected whole. With young-generation collections, every object that lived across
  // one (a poll's reply, kept until the next) raised the heap's limit by its size, so a page that polls every few
  // seconds grew by tens of MiB an hour and its collections stopped bringing it back. The young-generation timer
  // goes with them: timed by young collections that no longer happen, it started a whole one after every few MiB
  // allocated, a sixth of a core with a 100,000-node list in the heap.
  setenv("JSC_useGenerationalGC", "false", 0);
  setenv("JSC_percentCPUPerMBForEdenTimer", "0", 0);

  app::AppState state;
  SingleInstance instance(default_instance_dir());
  auto primary = instance.acquire();
  if (primary && !*primary) {
    // The running client has been asked to show itself; this start ends here, before it touches any file.
    std::printf("%s\n", second_start_line(instance.running_instance_answered()).c_str());
    return 0;
  }
  if (!primary) std::fprintf(stderr, "Single instance unavailable: %s\n", primary.error().c_str());

  const app::AppContext context = app::build_context_on_thread();
  const bool gl_kept_off = keep_gtk_off_gl();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Cannot open a display: the client needs a graphical session\n", stderr);
    return 1;
  }
  // Programs the client starts choose for themselves.
  if (gl_kept_off) g_unsetenv("GDK_GL");
  keep_caret_steady(gtk_settings_get_default());

  app::Dispatcher dispatcher(state);
  commands::register_all(dispatcher);

  HostOptions options;
  options.app_dir = prepare_app_dir();
  options.automation = app::automation_switch();
  apply_test_switches(options.automation);
  auto host = std::make_shared<Host>(context, dispatcher, options);
  host->create_main_window();
  // The in-app browser opens its windows beside the main one.
  browser::set_window_shell(std::make_shared<BrowserWindows>(*host));
  if (primary) {
    auto listening = instance.listen([host] { run_on_main([host] { tray::handle_second_instance(*host); }); });
    if (!listening) std::fprintf(stderr, "Single instance unavailable: %s\n", listening.error().c_str());
  }

  quit_on_signals(host);
  auto services = default_setup_services();
  // GLib's own records follow the log into its file once it is open.
  services.init_logger = [open = services.init_logger](const std::filesystem::path& log_dir) {
    auto status = open(log_dir);
    if (status) forward_glib_log();
    return status;
  };
  // The page is served first: the country database is copied off the loop, the tray waits for the page.
  services.off_loop = services.spawn;
  services.when_page_served = [host](std::function<void()> task) { host->when_page_served(std::move(task)); };
  setup_application(*host, services);
  log_engine_version();
  const int code = host->run_loop();

  host->save_window_state();
  instance.stop();
  on_exit_event();
  join_setup_tasks();
  dispatcher.drain();
  browser::set_window_shell(nullptr);
  return code;
}

}  // namespace tv::shell::gtk
