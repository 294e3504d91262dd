// The traffic stream behind the page's live graph: while it runs it samples the core's upload and download
// totals every interval, turns two samples into speeds and sends "traffic-update"; one sample can also be
// taken on request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "events/polling_stream.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::events {

inline constexpr const char* kTrafficUpdate = "traffic-update";

struct TrafficEvent {
  std::uint64_t upload_speed = 0;    // bytes per second since the previous sample
  std::uint64_t download_speed = 0;
  std::uint64_t upload_total = 0;    // the core's cumulative totals
  std::uint64_t download_total = 0;
  std::int64_t timestamp = 0;        // ms since the Unix epoch

  bool operator==(const TrafficEvent&) const = default;
};

// {"upload_speed","download_speed","upload_total","download_total","timestamp"} in that order.
nlohmann::ordered_json traffic_event_json(const TrafficEvent& event);

class TrafficEmitter {
 public:
  explicit TrafficEmitter(const Clock& clock = system_clock(), Waiter& waiter = real_waiter());

  void start(std::shared_ptr<app::AppHandle> app) { stream_.start(std::move(app)); }
  void stop() { stream_.stop(); }
  bool running() const { return stream_.running(); }

  void configure(StreamSettings settings) { stream_.configure(std::move(settings)); }
  StreamSettings settings() const { return stream_.settings(); }
  void retarget(StreamSettings settings) { stream_.retarget(std::move(settings)); }
  void hand_over(std::string api_base, std::optional<std::string> api_secret) {
    stream_.hand_over(std::move(api_base), std::move(api_secret));
  }
  // Absent values keep the current ones (an absent secret keeps the current secret).
  void update(std::optional<std::uint64_t> interval_ms, std::optional<std::string> api_base,
              std::optional<std::string> api_secret);

  // One sample against the current settings and one "traffic-update"; works whether or not a run is active.
  Result<TrafficEvent, std::string> sample_once(app::AppHandle& app);

 private:
  struct LastSample {
    std::optional<SteadyTime> at;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
  };

  void cycle(const core::CoreApi& api, app::AppHandle& app, std::stop_token stop);
  // Speeds against the last sample, which the totals then replace. Needs sample_mutex_.
  TrafficEvent take_sample(std::uint64_t upload, std::uint64_t download);
  std::int64_t now_ms() const;

  const Clock& clock_;
  std::mutex sample_mutex_;
  LastSample last_;  // kept across runs for the life of the emitter
  PollingStream stream_;
};

// The process-wide emitter, created on first use.
TrafficEmitter& traffic_emitter();

// Points the traffic stream at a controller; an active run keeps its settings until it is restarted.
void configure_traffic_api(std::string api_base, std::optional<std::string> api_secret, std::uint64_t interval_ms);

}  // namespace tv::events
