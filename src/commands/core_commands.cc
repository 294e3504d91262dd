/*
 * Runs the proxy core on request and reports its status, version, configuration and fastest node.
 * Start, stop, restart and the configuration text go through the core functions with a set of
 * hooks, built anew for each call, by which those functions reach the page's events and the
 * desktop's proxy and TUN settings. Results come back as JSON, failures as text.
 */
#include "commands/core_commands.h"

#include <chrono>
#include <cstdint>

#include "app/dispatcher.h"
#include "app/reply_text.h"
#include "core/config_content.h"
#include "core/core_lifecycle.h"
#include "core/fastest_node.h"
#include "events/core_status.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"
#include "system/system_proxy.h"
#include "system/tun_mode.h"
#include "utils/duration.h"

namespace tv::commands {

namespace {

using app::Call;
using app::Json;
using app::Reply;

// Replies keep the JSON of the records; the page reads them by key.
app::ReplyJson to_reply(const nlohmann::ordered_json& value) { return value; }

// Start and restart can fail, so both come through here; a failure replies with its text and
// carries no status record.
Reply status_reply(const Result<core::CoreStatus>& status) {
  if (!status) return fail(status.error());
  return to_reply(core::core_status_json(*status));
}

}  // namespace

// Stands outside the anonymous namespaces because the header declares it for other source files
// too.
core::CoreHooks core_hooks(const Call& call) {
  core::CoreHooks hooks;
  // Copies the app handle out of the call, so the hook holds no reference to the call itself.
  hooks.announce = [app = call.app](bool running) { events::emit_core_status(*app, running); };
  hooks.point_emitters = [](const std::string& base_url, const std::optional<std::string>& secret,
                            std::optional<std::uint64_t> interval_ms) {
    // Without an interval the controller's address and secret are handed over and nothing is
    // reconfigured here. With one, say 1000, the traffic and status emitters both get the same
    // address, secret and 1000 ms, which keeps them on one controller.
    if (!interval_ms) return events::hand_over_controller(base_url, secret);
    events::configure_traffic_api(base_url, secret, *interval_ms);
    events::configure_status_api(base_url, secret, *interval_ms);
  };
  hooks.restore_desktop = [] { system::restore_system_proxy_on_exit(); };
  hooks.follow_desktop = [] { system::follow_running_core(); };
  hooks.tun_follows = [app = call.app] { system::tun_follows_core(*app); };
  return hooks;
}

namespace {

Reply start_core(Call& call) { return status_reply(core::start_core(call.state, core_hooks(call))); }

// Stopping has no failure branch: core::stop_core returns a status directly, and that is the
// reply.
Reply stop_core(Call& call) { return to_reply(core::core_status_json(core::stop_core(call.state, core_hooks(call)))); }

Reply restart_core(Call& call) { return status_reply(core::restart_core(call.state, core_hooks(call))); }

Reply get_core_status(Call&) { return to_reply(core::core_status_json(core::core_manager().status())); }

Reply check_core_alive(Call&) { return Json(core::check_core_alive()); }

Reply get_core_version(Call&) {
  auto version = core::core_version();
  if (!version) return fail(version.error().display());
  // A successful lookup may still hold no version, which replies null; only a failed lookup is an
  // error.
  return *version ? Json(**version) : Json(nullptr);
}

// Serves both reload commands, which differ only in the flag they pass.
Reply reload(bool force) {
  if (auto reloaded = core::reload_config(force); !reloaded) return fail(reloaded.error());
  return Json(nullptr);
}

Reply wait_api_ready(Call& call) {
  // Waits 5000 ms when the page gives no timeout. A given value is converted with kLongestWait as
  // its bound, since the page may send any 64-bit number.
  const auto timeout = call.args.optional<std::uint64_t>("timeoutMs").value_or(5000);
  return Json(core::wait_api_ready(bounded_ms(timeout, kLongestWait)));
}

// The text of a large configuration is written into the reply's JSON text as it is made: it never stands whole
// beside that text, nor as a tree's string.
Reply get_config_content(Call& call) {
  // A placeholder until the size is known; its opening quote counts only if the size callback
  // never runs.
  app::ReplyWriter out(0);
  out.raw("\"");
  // The size callback must come before the first piece, because it replaces the writer and drops
  // what was written. The new writer therefore needs its own opening quote. The room allows for
  // escaping: 1,000,000 bytes reserve 2,254,096.
  auto written = core::write_config_content(
      core_hooks(call), [&](std::size_t size) { out = app::ReplyWriter(size * 2 + size / 4 + 4096).raw("\""); },
      [&](std::string_view piece) { out.text_part(piece); });
  // A failure partway drops the unfinished text, so the page never receives half a configuration.
  if (!written) return fail(written.error());
  out.raw("\"");
  return app::json_text_value(out.take());
}

Reply get_fastest_node(Call&) {
  auto node = core::get_fastest_node();
  if (!node) return fail(node.error());
  return to_reply(*node);
}

}  // namespace

void register_core_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("start_core", start_core);
  dispatcher.add("stop_core", stop_core);
  dispatcher.add("restart_core", restart_core);
  dispatcher.add("get_core_status", get_core_status);
  dispatcher.add("check_core_alive", check_core_alive);
  dispatcher.add("get_core_version", get_core_version);
  dispatcher.add("reload_config", [](Call&) { return reload(false); });
  dispatcher.add("force_reload_config", [](Call&) { return reload(true); });
  dispatcher.add("wait_api_ready", wait_api_ready);
  dispatcher.add("get_config_content", get_config_content);
  dispatcher.add("get_fastest_node", get_fastest_node);
}

}  // namespace tv::commands
