// The "log-message" relay: while started, the notification emitter holds an application handle and sends
// the page's own log lines back to it; and the level words the page uses for its log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/logging.h"
#include "utils/clock.h"

namespace tv::events {

inline constexpr const char* kLogMessage = "log-message";

// Lower-cased (full Unicode mapping), then "debug", "info", "warn"/"warning" or "error"; anything else is info.
log::Level normalize_level(std::string_view level);
// "debug", "info", "warn" or "error".
std::string_view level_word(log::Level level);

// {"level","message","timestamp"} in that order.
nlohmann::ordered_json log_message_json(log::Level level, std::string_view message, std::int64_t timestamp);

class NotificationEmitter {
 public:
  explicit NotificationEmitter(const Clock& clock = system_clock()) : clock_(clock) {}

  // Stores the handle unless already started (then only a warning is logged).
  void start(std::shared_ptr<app::AppHandle> app);
  void stop();
  bool running() const;
  // Sends "log-message" through the stored handle; nothing when stopped.
  void emit_log(log::Level level, std::string_view message);

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;  // held while emitting, so a stop waits for emissions in progress
  std::shared_ptr<app::AppHandle> app_;
};

// The process-wide emitter, created on first use.
NotificationEmitter& notification_emitter();

}  // namespace tv::events
