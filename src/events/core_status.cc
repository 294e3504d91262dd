/*
 * Announces whether the core runs and remembers the last state for later comparison. An
 * announcement builds the event, logs and emits it, then records the state and raises a counter. A
 * prober reads that counter before it starts and hands it back with its finding, which is dropped
 * if an announcement came in between. One mutex guards both the state and the counter.
 */
#include "events/core_status.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "app/logging.h"

namespace tv::events {

namespace {

constexpr const char* kTarget = "tessavorn::events::status";

std::mutex last_mutex;
bool last_running = false;
std::uint64_t announced = 0;  // under last_mutex

std::string optional_debug(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }

}  // namespace

StatusEvent make_status_event(bool running) {
  StatusEvent event;
  event.core_running = running;
  event.connected = running;
  event.timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return event;
}

nlohmann::ordered_json status_event_json(const StatusEvent& event) {
  nlohmann::ordered_json out;
  out["coreRunning"] = event.core_running;
  out["connected"] = event.connected;
  out["currentNode"] = event.current_node ? nlohmann::ordered_json(*event.current_node) : nullptr;
  out["latency"] = event.latency ? nlohmann::ordered_json(*event.latency) : nullptr;
  out["mode"] = event.mode;
  out["timestamp"] = event.timestamp;
  return out;
}

std::string status_event_debug(const StatusEvent& event) {
  return std::string("StatusEvent { core_running: ") + (event.core_running ? "true" : "false") +
         ", connected: " + (event.connected ? "true" : "false") +
         ", current_node: " + optional_debug(event.current_node) +
         ", latency: " + (event.latency ? std::to_string(*event.latency) : "none") + ", mode: \"" + event.mode +
         "\", timestamp: " + std::to_string(event.timestamp) + " }";
}

void emit_core_status(app::AppHandle& app, bool running) {
  const StatusEvent event = make_status_event(running);
  TV_LOG_INFO(kTarget, "Emitting core status event: " + status_event_debug(event));
  try {
    app.emit(kCoreStatusChange, status_event_json(event));
  } catch (const std::exception& error) {
    TV_LOG_WARN(kTarget, std::string("Failed to emit core status event: ") + error.what());
  }
  // Locked only after the emit, so a handler that asks for the last state during it does not wait
  // on a mutex held here. Until this point readers still get the previous state.
  std::lock_guard lock(last_mutex);
  last_running = running;
  ++announced;
}

bool last_core_running() {
  std::lock_guard lock(last_mutex);
  return last_running;
}

void update_last_core_running(const std::function<void(bool& last)>& change) {
  std::lock_guard lock(last_mutex);
  // `change` runs with the non-recursive mutex held, so it must not call the functions here that
  // lock it. The counter is left as it was.
  change(last_running);
}

std::uint64_t core_status_announcements() {
  std::lock_guard lock(last_mutex);
  return announced;
}

bool update_last_core_running_since(std::uint64_t seen, const std::function<void(bool& last)>& change) {
  std::lock_guard lock(last_mutex);
  // Test and change share one lock, so no announcement can slip between them. With 4 seen and one
  // announcement since, 5 differs from 4 and `change` is not run.
  if (announced != seen) return false;
  change(last_running);
  return true;
}

}  // namespace tv::events
