// The "core-status-change" announcement after a core start, stop or restart, and the last running state
// announced, which the status stream compares its later findings against.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace tv::events {

inline constexpr const char* kCoreStatusChange = "core-status-change";

// The payload of "core-status-change".
struct StatusEvent {
  bool core_running = false;
  bool connected = false;
  std::optional<std::string> current_node;
  std::optional<std::int32_t> latency;
  std::string mode = "rule";
  std::int64_t timestamp = 0;  // ms since the Unix epoch
};

// A running/connected event stamped now.
StatusEvent make_status_event(bool running);
// {"coreRunning","connected","currentNode","latency","mode","timestamp"} in that order.
nlohmann::ordered_json status_event_json(const StatusEvent& event);
// StatusEvent { core_running: true, connected: true, current_node: None, ... }
std::string status_event_debug(const StatusEvent& event);

// Sends "core-status-change" with `running` through `app` and records `running` as the last announced
// state, whether or not the emission worked. Never fails.
void emit_core_status(app::AppHandle& app, bool running);

// The last core state announced (by emit_core_status or by the status stream); false at start. The status
// stream reads and writes it under its own settings lock through update_last_core_running.
bool last_core_running();
// Runs `change(last)` under the slot's lock; it may set the value.
void update_last_core_running(const std::function<void(bool& last)>& change);
// How many states emit_core_status has announced so far. A probe begun before an announcement says nothing
// about the state announced: update_last_core_running_since skips `change` then (false).
std::uint64_t core_status_announcements();
bool update_last_core_running_since(std::uint64_t seen, const std::function<void(bool& last)>& change);

}  // namespace tv::events
