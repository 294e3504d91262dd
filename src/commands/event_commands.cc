/*
 * Connects the page's commands to the traffic, status and notification emitters, which are reached
 * through accessor functions rather than through the call. Commands that only act are wrapped so
 * that they answer null, while the queries build their own replies. Both configure commands read
 * the same three optional arguments but treat missing ones differently. The last group bypasses
 * the emitters and reads the counters and the connection flag from the application state.
 */
#include "commands/event_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/logging.h"
#include "events/notification_emitter.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"
#include "utils/duration.h"

namespace tv::commands {

namespace {

using app::Call;
using Json = app::ReplyJson;
using app::Reply;

constexpr const char* kTarget = "tessavorn::commands::events";

// Runs `action` and answers null.
template <class F>
app::Handler null_reply(F action) {
  // The action is captured by value because the handler outlives this function. The lambda is not
  // mutable, so the action must be callable as const.
  return [action](Call& call) -> Reply {
    action(call);
    return Json(nullptr);
  };
}

// An empty member means that the caller did not send that key; each configure command decides what
// this stands for.
struct StreamArgs {
  std::optional<std::uint64_t> interval_ms;
  std::optional<std::string> api_base;
  std::optional<std::string> api_secret;
};

StreamArgs stream_args(const Call& call) {
  auto interval = call.args.optional<std::uint64_t>("intervalMs");
  // Only an interval that was sent goes through bounded_ms with kLongestInterval. A missing one
  // stays empty, so that it is not mistaken for a chosen number.
  if (interval) interval = static_cast<std::uint64_t>(bounded_ms(*interval, kLongestInterval).count());
  return {interval, call.args.optional<std::string>("apiBaseUrl"), call.args.optional<std::string>("apiSecret")};
}

void register_traffic(app::Dispatcher& d) {
  d.add("start_traffic_events", null_reply([](Call& call) { events::traffic_emitter().start(call.app); }));
  d.add("stop_traffic_events", null_reply([](Call&) { events::traffic_emitter().stop(); }));
  d.add("get_traffic_events_status", [](Call&) -> Reply { return Json(events::traffic_emitter().running()); });
  d.add("configure_traffic_events", null_reply([](Call& call) {
          auto args = stream_args(call);
          // The optionals are handed over unresolved. A call with only intervalMs 2000 passes 2000
          // and two empty values, which leaves the emitter to settle the rest.
          events::traffic_emitter().update(args.interval_ms, std::move(args.api_base), std::move(args.api_secret));
        }));
  d.add("emit_traffic_once", [](Call& call) -> Reply {
    // Takes a single sample for this call and replies with the event itself, so a failed sample
    // reaches the caller as an error.
    auto event = events::traffic_emitter().sample_once(*call.app);
    if (!event) return fail(std::move(event).error());
    return events::traffic_event_json(*event);
  });
}

void register_status(app::Dispatcher& d) {
  d.add("start_status_events", null_reply([](Call& call) { events::status_emitter().start(call.app); }));
  d.add("stop_status_events", null_reply([](Call&) { events::status_emitter().stop(); }));
  d.add("get_status_events_status", [](Call&) -> Reply { return Json(events::status_emitter().running()); });
  // Unlike the traffic stream, absent values fall back to the defaults, not to the current ones.
  d.add("configure_status_events", null_reply([](Call& call) {
          auto args = stream_args(call);
          events::StreamSettings settings;
          if (args.api_base) settings.api_base = std::move(*args.api_base);
          // Assigned even when absent, unlike the base and the interval, which keep the
          // StreamSettings defaults unless sent. A call with only intervalMs 5000 therefore yields
          // the default base, an empty secret and 5000.
          settings.api_secret = std::move(args.api_secret);
          if (args.interval_ms) settings.interval_ms = *args.interval_ms;
          events::status_emitter().configure(std::move(settings));
        }));
}

void register_notifications(app::Dispatcher& d) {
  d.add("start_notification_events", null_reply([](Call& call) { events::notification_emitter().start(call.app); }));
  d.add("stop_notification_events", null_reply([](Call&) { events::notification_emitter().stop(); }));
  // Starts the three streams one after another with the same application handle, just as the
  // separate start commands do.
  d.add("start_all_events", null_reply([](Call& call) {
          events::traffic_emitter().start(call.app);
          events::status_emitter().start(call.app);
          events::notification_emitter().start(call.app);
        }));
  d.add("stop_all_events", null_reply([](Call&) {
          events::traffic_emitter().stop();
          events::status_emitter().stop();
          events::notification_emitter().stop();
        }));
  d.add("emit_log", null_reply([](Call& call) {
          const auto level = call.args.required<std::string>("level");
          const auto message = call.args.required<std::string>("message");
          // Goes out through the notification emitter, whereas log_frontend_message below writes
          // to the application's log instead.
          events::notification_emitter().emit_log(events::normalize_level(level), message);
        }));
  d.add("log_frontend_message", null_reply([](Call& call) {
          const auto level = call.args.required<std::string>("level");
          const auto message = call.args.required<std::string>("message");
          const auto normalized = events::normalize_level(level);
          // The level is checked first so that no record is built for a level that is switched
          // off. The source field marks the line as coming from the page, since the target is the
          // same for this whole group.
          if (log::enabled(normalized, kTarget)) log::write(normalized, kTarget, message, {{"source", "frontend"}});
        }));
}

void register_state_readers(app::Dispatcher& d) {
  d.add("get_traffic_stats", [](Call& call) -> Reply {
    // One get() supplies all four figures, so they come from a single reading.
    const auto counters = call.state.traffic.get();
    nlohmann::ordered_json out;
    out["upload"] = counters.upload;
    out["download"] = counters.download;
    out["upload_speed"] = counters.upload_speed;
    out["download_speed"] = counters.download_speed;
    return out;
  });
  d.add("get_connection_status", [](Call& call) -> Reply { return Json(call.state.connected.get()); });
}

}  // namespace

void register_event_commands(app::Dispatcher& dispatcher) {
  register_traffic(dispatcher);
  register_status(dispatcher);
  register_notifications(dispatcher);
  register_state_readers(dispatcher);
}

}  // namespace tv::commands
