// The in-app browser's records as the page sees them, the accessors of its AppState fields and the
// session-store operations that opening, closing, navigating and clearing use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::app {

// A BrowserConfig read from the page's object (or array of the seven values, in order).
inline auto json_record(json::RecordTag<BrowserConfig>) {
  using json::field;
  return json::record<BrowserConfig>(
      "BrowserConfig", field("proxy_host", &BrowserConfig::proxy_host),
      field("proxy_port", &BrowserConfig::proxy_port), field("window_width", &BrowserConfig::window_width),
      field("window_height", &BrowserConfig::window_height), field("window_title", &BrowserConfig::window_title),
      field("devtools_enabled", &BrowserConfig::devtools_enabled), field("user_agent", &BrowserConfig::user_agent));
}

}  // namespace tv::app

namespace tv::browser {

using OJson = nlohmann::ordered_json;

inline constexpr const char* kLogTarget = "tessavorn::browser";

// "2025-03-01T08:15:30.5Z" style texts with 0, 3, 6 or 9 fraction digits.
std::string format_time(std::chrono::system_clock::time_point t);

// "idle", "opening", "open", "closing" or {"error": text}.
OJson status_json(const app::BrowserStatus& status);
// Idle, Opening, Open, Closing, Error("text")
std::string status_debug(const app::BrowserStatus& status);
app::BrowserStatus error_status(std::string text);

OJson config_json(const app::BrowserConfig& config);
OJson session_json(const app::BrowserSession& session);

// Debug form of an optional text: Some("x") or None.
std::string debug_optional(const std::optional<std::string>& text);
// A text as a quoted, escaped string.
std::string debug_quoted(const std::string& text);

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
std::string new_uuid_v4();

// --- AppState accessors: each holds its field's lock for the one access ---
app::BrowserStatus read_browser_status(const app::AppState& state);
bool browser_window_is_open(const app::AppState& state);
void set_browser_status(app::AppState& state, app::BrowserStatus status);
app::BrowserConfig read_browser_config(const app::AppState& state);
void replace_browser_config(app::AppState& state, app::BrowserConfig config);
void set_browser_proxy_port(app::AppState& state, std::uint16_t port);
std::optional<std::string> read_browser_window_label(const app::AppState& state);
void set_browser_window_label(app::AppState& state, std::optional<std::string> label);

// --- session store ---
app::BrowserSession start_browser_session(app::BrowserSessionStore& store);
std::optional<app::BrowserSession> end_browser_session(app::BrowserSessionStore& store);
void record_session_domain(app::BrowserSessionStore& store, const std::string& host);
void mark_session_cleared(app::BrowserSessionStore& store);
void notify_clear_listeners(app::BrowserSessionStore& store);

}  // namespace tv::browser
