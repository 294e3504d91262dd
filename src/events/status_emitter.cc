/*
 * Polls the controller and tells the page only about changes. PollingStream runs cycle, which
 * makes both requests first and then compares their outcomes with two remembered values: the
 * core's last running state, shared with the start and stop announcements, and the connection
 * count kept here under a mutex. The free functions at the end act on the process-wide emitters.
 */
#include "events/status_emitter.h"

#include "app/logging.h"
#include "events/core_status.h"
#include "events/stream_requests.h"
#include "events/traffic_emitter.h"

namespace tv::events {

namespace {
constexpr const char* kTarget = "tessavorn::events::status";
}  // namespace

nlohmann::ordered_json connection_change_json(std::uint64_t active_count, std::uint64_t upload_total,
                                              std::uint64_t download_total) {
  nlohmann::ordered_json out;
  out["active_count"] = active_count;
  out["upload_total"] = upload_total;
  out["download_total"] = download_total;
  return out;
}

StatusEmitter::StatusEmitter(Waiter& waiter)
    : stream_("Status", [this](const core::CoreApi& api, app::AppHandle& app, std::stop_token stop) {
        cycle(api, app, std::move(stop));
      }, waiter) {}

std::uint64_t StatusEmitter::last_active_count() const {
  std::lock_guard lock(count_mutex_);
  return last_active_count_;
}

void StatusEmitter::cycle(const core::CoreApi& api, app::AppHandle& app, std::stop_token stop) {
  // Must be read before the probe: taken later, it would already include an announcement made
  // meanwhile, and the stale probe result would overwrite it.
  const std::uint64_t announced = core_status_announcements();
  const bool alive = controller_alive(api, stop);
  auto connections = fetch_connection_summary(api, stop);
  if (stop.stop_requested()) return;  // the requests were cut short: their outcome says nothing

  // A start or stop announced while the probe ran knows better than the probe.
  update_last_core_running_since(announced, [&](bool& last) {
    if (alive != last) {
      const auto event = make_status_event(alive);
      TV_LOG_DEBUG(kTarget, "Core status changed, emitting event: " + status_event_debug(event));
      app.emit(kCoreStatusChange, status_event_json(event));
    }
    last = alive;
  });

  // A failed read leaves the count alone, so the next good one is compared with the last known
  // number and not with zero.
  if (!connections) return;
  const std::uint64_t count = connections->count();
  std::lock_guard lock(count_mutex_);
  // Only the count decides: 5 to 6 emits, while growing totals at a steady 5 do not. A first
  // reading of 0 equals the initial value and emits nothing.
  if (count == last_active_count_) return;
  app.emit(kConnectionChange,
           connection_change_json(count, connections->upload_total, connections->download_total));
  last_active_count_ = count;
}

StatusEmitter& status_emitter() {
  static StatusEmitter emitter;
  return emitter;
}

void configure_status_api(std::string api_base, std::optional<std::string> api_secret, std::uint64_t interval_ms) {
  status_emitter().configure({std::move(api_base), std::move(api_secret), interval_ms});
}

void hand_over_controller(const std::string& api_base, const std::optional<std::string>& api_secret) {
  traffic_emitter().hand_over(api_base, api_secret);
  status_emitter().hand_over(api_base, api_secret);
}

}  // namespace tv::events
