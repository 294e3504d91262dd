// AppState: the one shared state of the running client, handed to every command handler. Each member
// sits behind its own lock; the in-app browser's records live here because the state holds them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/guarded.h"

namespace tv::app {

enum class BrowserStatusKind : std::uint8_t { Idle, Opening, Open, Closing, Error };

struct BrowserStatus {
  BrowserStatusKind kind = BrowserStatusKind::Idle;
  std::string error;  // only for Error

  bool operator==(const BrowserStatus&) const = default;
};

struct BrowserConfig {
  std::string proxy_host = "127.0.0.1";
  std::uint16_t proxy_port = 7890;
  double window_width = 420.0;
  double window_height = 650.0;
  std::string window_title;
  bool devtools_enabled = false;
  std::optional<std::string> user_agent;

  bool operator==(const BrowserConfig&) const = default;
};

struct BrowserSession {
  std::string id;
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point last_activity;
  std::vector<std::string> domains;
  bool cleared = false;
};

// Shared by AppState and every task working on browser sessions. Lock order: current before history.
struct BrowserSessionStore {
  Guarded<std::optional<BrowserSession>> current;
  Guarded<std::vector<BrowserSession>> history;
  Guarded<std::vector<std::function<void()>>> clear_listeners;
};

// Built-in defaults; nothing writes them after start. The proxy status reads the running core and the desktop
// instead, so no port or proxy flag is kept here.
struct AppConfig {
  bool auto_launch = false;  // launch at login, when the desktop's entry cannot be read
};

struct TrafficCounters {
  std::uint64_t upload = 0;
  std::uint64_t download = 0;
  std::uint64_t upload_speed = 0;
  std::uint64_t download_speed = 0;
};

// "Tessavorn Browser": the product word, one space, "Browser".
std::string default_browser_title();
BrowserConfig default_browser_config();

struct AppState {
  AppState();

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::shared_ptr<BrowserSessionStore> browser_sessions;
  Guarded<BrowserStatus> browser_status;
  Guarded<BrowserConfig> browser_config;
  Guarded<std::optional<std::string>> browser_window_label;
  Guarded<AppConfig> app_config;
  Guarded<TrafficCounters> traffic;
  Guarded<bool> connected{false};
};

}  // namespace tv::app
