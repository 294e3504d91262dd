/*
 * Relays log lines to the page through a stored application handle, whose presence is the running
 * state. One mutex guards that handle in start, stop and emit_log, so lines sent before a start or
 * after a stop are dropped.
 */
#include "events/notification_emitter.h"

#include "events/text_case.h"

namespace tv::events {

namespace {
constexpr const char* kTarget = "tessavorn::events::notification";
}  // namespace

log::Level normalize_level(std::string_view level) {
  // Lower-casing first makes the comparison case-insensitive: "WARNING" becomes "warning" and maps
  // to Warn.
  const auto lower = to_lower(level);
  if (lower == "debug") return log::Level::Debug;
  if (lower == "warn" || lower == "warning") return log::Level::Warn;
  if (lower == "error") return log::Level::Error;
  return log::Level::Info;
}

std::string_view level_word(log::Level level) {
  switch (level) {
    case log::Level::Debug: return "debug";
    case log::Level::Warn: return "warn";
    case log::Level::Error: return "error";
    // Info and any level without a word of its own end up here.
    default: return "info";
  }
}

nlohmann::ordered_json log_message_json(log::Level level, std::string_view message, std::int64_t timestamp) {
  nlohmann::ordered_json out;
  out["level"] = level_word(level);
  out["message"] = message;
  out["timestamp"] = timestamp;
  return out;
}

void NotificationEmitter::start(std::shared_ptr<app::AppHandle> app) {
  std::lock_guard lock(mutex_);
  if (app_) {
    TV_LOG_WARN(kTarget, "Notification emitter already running");
    return;
  }
  app_ = std::move(app);
  TV_LOG_INFO(kTarget, "Notification event emitter started");
}

void NotificationEmitter::stop() {
  std::lock_guard lock(mutex_);
  if (!app_) return;
  app_.reset();
  TV_LOG_INFO(kTarget, "Notification event emitter stopped");
}

bool NotificationEmitter::running() const {
  std::lock_guard lock(mutex_);
  return app_ != nullptr;
}

void NotificationEmitter::emit_log(log::Level level, std::string_view message) {
  // The mutex is not recursive, so emit must not call back into this emitter on the same thread.
  std::lock_guard lock(mutex_);
  if (!app_) return;
  // Milliseconds since the clock's epoch, as a plain integer.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
  app_->emit(kLogMessage, log_message_json(level, message, now));
}

NotificationEmitter& notification_emitter() {
  static NotificationEmitter emitter;
  return emitter;
}

}  // namespace tv::events
