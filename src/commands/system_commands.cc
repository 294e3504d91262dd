/*
 * Connects command names to the system functions and turns their outcomes into replies: a failure
 * becomes an error reply, a success becomes JSON null or the value that came back. The service
 * commands share one helper that logs around the operation, and commands without a result share
 * the null_or overloads. Registration also installs two exit steps, one for the desktop proxy and
 * one for the TUN switch, so it does more than fill the dispatcher.
 */
#include "commands/system_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/logging.h"
#include "commands/core_commands.h"
#include "core/exit_cleanup.h"
#include "system/auto_launch.h"
#include "system/proxy_delay.h"
#include "system/proxy_mode.h"
#include "system/service_control.h"
#include "system/system_proxy.h"
#include "system/tun_manager.h"
#include "system/tun_mode.h"

namespace tv::commands {

namespace {

using app::Call;
using app::Json;
using app::Reply;

constexpr const char* kTarget = "tessavorn::commands::system";

// The error here is an AppError, so the caller receives its display() text; the Status overload
// below hands its error on as it is.
Reply null_or(const Result<void, app::AppError>& done) {
  if (!done) return fail(done.error().display());
  return Json(nullptr);
}

Reply null_or(const Status& done) {
  if (!done) return fail(done.error());
  return Json(nullptr);
}

// The four service actions: a line before, the operation, a line after success.
Reply service_action(const char* before, const char* after, Status (*operation)()) {
  TV_LOG_INFO(kTarget, before);
  if (auto done = operation(); !done) return fail(std::move(done).error());
  TV_LOG_INFO(kTarget, after);
  return Json(nullptr);
}

// The desktop is pointed only at the running core's own listener: never with no core, never at a port another
// program holds.
Reply enable_system_proxy(Call&) { return null_or(system::enable_system_proxy()); }

// Replies with the value the toggle returned, not with an echo of the requested flag.
Reply toggle_tun_mode(Call& call) {
  const bool enable = call.args.required<bool>("enable");
  // A core the service runs that ends by itself ends the connection too.
  core::end_connection_when_core_exits(call.state, core_hooks(call));
  // The exit arrangement above comes first, so it is in place before the toggle changes anything.
  auto toggled = system::toggle_tun_mode(*call.app, enable, call.state, core_hooks(call));
  if (!toggled) return fail(std::move(toggled).error());
  return Json(*toggled);
}

// The url may be missing; it is passed on as an optional, and system::test_proxy_delay decides
// what to do without one.
Reply test_proxy_delay(Call& call) {
  auto delay = system::test_proxy_delay(call.args.optional<std::string>("url"));
  if (!delay) return fail(std::move(delay).error());
  return Json(*delay);
}

Reply get_proxy_mode(Call&) {
  auto mode = system::get_proxy_mode();
  if (!mode) return fail(std::move(mode).error());
  return Json(*mode);
}

}  // namespace

// The strings are the names by which callers reach the handlers, so renaming one needs the same
// change on the calling side.
void register_system_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("enable_system_proxy", enable_system_proxy);
  dispatcher.add("disable_system_proxy", [](Call&) { return null_or(system::disable_system_proxy()); });
  dispatcher.add("set_proxy_mode",
                 [](Call& call) { return null_or(system::set_proxy_mode(call.args.required<std::string>("mode"))); });
  dispatcher.add("get_proxy_mode", get_proxy_mode);
  dispatcher.add("set_proxy_mode_android", [](Call& call) {
    return null_or(system::set_proxy_mode_android(call.args.required<std::string>("mode")));
  });
  dispatcher.add("test_proxy_delay", test_proxy_delay);
  dispatcher.add("toggle_tun_mode", toggle_tun_mode);
  dispatcher.add("enable_tun_mode", [](Call&) { return null_or(system::enable_tun_mode()); });
  // This function's result already serves as the reply, so it does not go through null_or as
  // enable_tun_mode does.
  dispatcher.add("disable_tun_mode", [](Call&) -> Reply { return system::disable_tun_mode(); });
  dispatcher.add("get_tun_status", [](Call&) -> Reply { return Json(system::get_tun_status()); });
  dispatcher.add("install_service", [](Call&) {
    return service_action("Installing quorvane service...", "Service installed successfully", system::install_service);
  });
  dispatcher.add("uninstall_service", [](Call&) {
    return service_action("Uninstalling quorvane service...", "Service uninstalled successfully",
                          system::uninstall_service);
  });
  dispatcher.add("start_service", [](Call&) {
    return service_action("Starting quorvane service...", "Service started", system::start_service);
  });
  dispatcher.add("stop_service", [](Call&) {
    return service_action("Stopping quorvane service...", "Service stopped", system::stop_service);
  });
  dispatcher.add("get_service_status",
                 [](Call&) -> Reply { return system::service_status_json(system::query_service_state()); });
  dispatcher.add("get_auto_launch", [](Call& call) -> Reply { return Json(system::get_auto_launch(call.state)); });
  dispatcher.add("set_auto_launch",
                 [](Call& call) { return null_or(system::set_auto_launch(call.args.required<bool>("enabled"))); });

  // Quitting puts back the desktop proxy the client set, before the core goes.
  core::set_exit_proxy_step([] { system::restore_system_proxy_on_exit(); });
  // A core of the helper service ended at quit: the stored switch does not outlive it.
  core::set_exit_tun_step([] {
    // The app handle is looked up when the step runs, not when it is registered; if there is none,
    // the step does nothing.
    if (auto app = app::global_app_handle()) system::tun_follows_core(*app);
  });
}

}  // namespace tv::commands
