// The live streams to the page: core status, traffic, connections, proxy views and delay tests.
//
// The status stream: every interval it probes the core's controller and reads its connection list, and
// tells the page when the core's reachability changes ("core-status-change") or the number of connections
// changes ("connection-change").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "events/polling_stream.h"

namespace tv::events {

inline constexpr const char* kConnectionChange = "connection-change";

// {"active_count","upload_total","download_total"} in that order.
nlohmann::ordered_json connection_change_json(std::uint64_t active_count, std::uint64_t upload_total,
                                              std::uint64_t download_total);

class StatusEmitter {
 public:
  explicit StatusEmitter(Waiter& waiter = real_waiter());

  void start(std::shared_ptr<app::AppHandle> app) { stream_.start(std::move(app)); }
  void stop() { stream_.stop(); }
  bool running() const { return stream_.running(); }

  void configure(StreamSettings settings) { stream_.configure(std::move(settings)); }
  StreamSettings settings() const { return stream_.settings(); }
  void retarget(StreamSettings settings) { stream_.retarget(std::move(settings)); }
  void hand_over(std::string api_base, std::optional<std::string> api_secret) {
    stream_.hand_over(std::move(api_base), std::move(api_secret));
  }

  // The connection count of the last "connection-change" decision; kept across runs.
  std::uint64_t last_active_count() const;

 private:
  void cycle(const core::CoreApi& api, app::AppHandle& app, std::stop_token stop);

  mutable std::mutex count_mutex_;
  std::uint64_t last_active_count_ = 0;
  PollingStream stream_;
};

// The process-wide emitter, created on first use.
StatusEmitter& status_emitter();

// Points the status stream at a controller; an active run keeps its settings until it is restarted.
void configure_status_api(std::string api_base, std::optional<std::string> api_secret, std::uint64_t interval_ms);

// After a core start or restart: both streams take this controller's address and secret for their next
// run and for one-shot samples; their intervals stay, and a run that is active keeps its own settings.
void hand_over_controller(const std::string& api_base, const std::optional<std::string>& api_secret);

}  // namespace tv::events
