/*
 * Turns the core's cumulative byte totals into speeds and emits them as events. Samples come from
 * two paths, the polling stream's cycle and the on-demand sample_once; both feed take_sample,
 * which compares with the shared last sample and then replaces it. That state is guarded by
 * sample_mutex_, and an on-demand sample therefore also becomes the baseline of the next cycle.
 */
#include "events/traffic_emitter.h"

#include <cmath>
#include <limits>

#include "app/logging.h"
#include "events/stream_requests.h"

namespace tv::events {

namespace {

constexpr const char* kTarget = "tessavorn::events::traffic";

// Bytes per second, truncated; what does not fit in 64 bits becomes the largest value.
std::uint64_t speed(std::uint64_t now, std::uint64_t before, double seconds) {
  // Zero seconds means there is no usable earlier sample. A total below the previous one, as after
  // a counter reset, would wrap in the unsigned subtraction, so it gives 0 too.
  if (seconds <= 0 || now < before) return 0;
  const double rate = static_cast<double>(now - before) / seconds;
  // The bound is 2^64 as a double; converting a double that large to a 64-bit integer is
  // undefined, so it is caught first.
  if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

}  // namespace

nlohmann::ordered_json traffic_event_json(const TrafficEvent& event) {
  nlohmann::ordered_json out;
  out["upload_speed"] = event.upload_speed;
  out["download_speed"] = event.download_speed;
  out["upload_total"] = event.upload_total;
  out["download_total"] = event.download_total;
  out["timestamp"] = event.timestamp;
  return out;
}

TrafficEmitter::TrafficEmitter(const Clock& clock, Waiter& waiter)
    : clock_(clock),
      stream_("Traffic", [this](const core::CoreApi& api, app::AppHandle& app, std::stop_token stop) {
        cycle(api, app, std::move(stop));
      }, waiter) {}

void TrafficEmitter::update(std::optional<std::uint64_t> interval_ms, std::optional<std::string> api_base,
                            std::optional<std::string> api_secret) {
  auto current = stream_.settings();
  if (interval_ms) current.interval_ms = *interval_ms;
  // Moving is enough here because current is a copy that configure takes over whole; fields not
  // passed go back as they were read.
  if (api_base) current.api_base = std::move(*api_base);
  if (api_secret) current.api_secret = std::move(*api_secret);
  stream_.configure(std::move(current));
}

std::int64_t TrafficEmitter::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

TrafficEvent TrafficEmitter::take_sample(std::uint64_t upload, std::uint64_t download) {
  const auto now = clock_.steady_now();
  double seconds = 0;
  // Intervals use the steady clock, so a change of the wall clock cannot distort a speed; only the
  // timestamp uses wall time. The first sample has no last_.at and reports speeds of 0. Going from
  // 1000 to 4000 bytes in 2 seconds gives 1500.
  if (last_.at && *last_.at <= now) seconds = std::chrono::duration<double>(now - *last_.at).count();
  TrafficEvent event{speed(upload, last_.upload, seconds), speed(download, last_.download, seconds), upload, download,
                     now_ms()};
  last_ = {now, upload, download};
  return event;
}

void TrafficEmitter::cycle(const core::CoreApi& api, app::AppHandle& app, std::stop_token stop) {
  auto connections = fetch_connection_summary(api, stop);
  // A stop during the fetch ends the cycle without an event and leaves last_ as it was.
  if (stop.stop_requested()) return;
  if (!connections) {
    TV_LOG_DEBUG(kTarget, "Failed to get traffic data: " + connections.error().display());
    // The page gets zeros, but last_ is untouched, so the next good sample averages over the whole
    // gap.
    app.emit(kTrafficUpdate, traffic_event_json(TrafficEvent{0, 0, 0, 0, now_ms()}));
    return;
  }
  const auto up = connections->upload_total;
  const auto down = connections->download_total;
  TV_LOG_DEBUG(kTarget, "[Traffic] Got traffic: up=" + std::to_string(up) + ", down=" + std::to_string(down));
  TrafficEvent event;
  {
    std::lock_guard lock(sample_mutex_);
    event = take_sample(up, down);
  }
  app.emit(kTrafficUpdate, traffic_event_json(event));
}

Result<TrafficEvent, std::string> TrafficEmitter::sample_once(app::AppHandle& app) {
  const auto settings = stream_.settings();
  const auto api = core::new_core_api(settings.api_base, settings.api_secret);
  auto totals = api.fetch_traffic_totals();
  if (!totals) return fail("Failed to get traffic data: " + totals.error().display());
  // Taken only after the request has finished, so a slow reply does not hold up a cycle's sample.
  // A failed request has already returned its error, without an event.
  std::lock_guard lock(sample_mutex_);
  const auto event = take_sample(totals->upload, totals->download);
  app.emit(kTrafficUpdate, traffic_event_json(event));
  return event;
}

TrafficEmitter& traffic_emitter() {
  static TrafficEmitter emitter;
  return emitter;
}

void configure_traffic_api(std::string api_base, std::optional<std::string> api_secret, std::uint64_t interval_ms) {
  // Replaces all three settings: an absent secret is passed on as absent here, whereas update
  // would keep the current one.
  traffic_emitter().configure({std::move(api_base), std::move(api_secret), interval_ms});
}

}  // namespace tv::events
