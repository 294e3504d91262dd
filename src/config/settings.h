// Settings and the core's configuration: the user's settings, custom rules, DNS overrides and the generated
// configuration the core runs with.
//
// The user's persistent preferences (settings.yaml): the record, its defaults and its validators.
// Readers and writers of its YAML and JSON forms share the member tables at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::config {

// Geometry of the main window kept for the page; no field is validated.
struct WindowState {
  std::uint32_t width = 1000;
  std::uint32_t height = 700;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

struct GeneralSettings {
  std::string language;
  std::string theme_mode = "system";
  bool auto_launch = false;
  bool silent_start = false;
  bool auto_connect = false;
  std::string log_level = "info";
  std::uint32_t log_retention_days = 7;
  bool operator==(const GeneralSettings&) const = default;
};

// The 21 private and local address patterns the proxy leaves alone by default.
std::vector<std::string> default_bypass_list();

struct ProxySettings {
  std::uint16_t mixed_port = 7890;
  std::uint16_t controller_port = 9090;
  bool allow_lan = false;
  bool ipv6 = true;
  std::string mode = "rule";
  bool system_proxy = true;
  std::vector<std::string> bypass_list = default_bypass_list();
  bool operator==(const ProxySettings&) const = default;
};

struct TunSettings {
  bool enable = false;
  std::string stack = "gvisor";
  bool auto_route = true;
  bool strict_route = true;
  bool auto_detect_interface = true;
  std::vector<std::string> dns_hijack{"any:53"};
  std::string interface_name = "Mihomo";
  std::uint32_t mtu = 9000;
  bool operator==(const TunSettings&) const = default;
};

struct UiSettings {
  std::string mode = "simple";
  bool show_traffic_graph = true;
  bool show_memory_usage = true;
  bool show_group_icon = true;
  bool sidebar_collapsed = false;
  std::uint8_t proxy_layout_column = 4;
  std::string notice_position = "top-right";
  WindowState window_state;
  bool operator==(const UiSettings&) const = default;
};

struct UserSettings {
  GeneralSettings general;
  ProxySettings proxy;
  TunSettings tun;
  UiSettings ui;
  bool operator==(const UserSettings&) const = default;
};

// The locale's language (app::locale_language): "zh-CN" or "en-US", read at each call.
std::string default_language();
GeneralSettings default_general_settings();
ProxySettings default_proxy_settings();
TunSettings default_tun_settings();
UserSettings default_user_settings();

using Validation = Result<void, app::AppError>;
Validation validate_general_settings(const GeneralSettings& s);
Validation validate_proxy_settings(const ProxySettings& s);
Validation validate_tun_settings(const TunSettings& s);
Validation validate_ui_settings(const UiSettings& s);
// The four validators in the order general, proxy, tun, ui; the first failure wins.
Validation validate_user_settings(const UserSettings& s);

// ---- Member tables: the key order shared by every reader and writer of the record ----
// Absent members take the record's defaults (the general section asks LANG each time).

inline auto json_record(json::RecordTag<WindowState>) {
  using json::field;
  return json::record<WindowState>("WindowState", field("width", &WindowState::width),
                                   field("height", &WindowState::height), field("x", &WindowState::x),
                                   field("y", &WindowState::y), field("maximized", &WindowState::maximized),
                                   field("fullscreen", &WindowState::fullscreen))
      .with_defaults([] { return WindowState{}; });
}

inline auto json_record(json::RecordTag<GeneralSettings>) {
  using json::field;
  return json::record<GeneralSettings>(
             "GeneralSettings", field("language", &GeneralSettings::language),
             field("theme_mode", &GeneralSettings::theme_mode), field("auto_launch", &GeneralSettings::auto_launch),
             field("silent_start", &GeneralSettings::silent_start),
             field("auto_connect", &GeneralSettings::auto_connect), field("log_level", &GeneralSettings::log_level),
             field("log_retention_days", &GeneralSettings::log_retention_days))
      .with_defaults(&default_general_settings);
}

inline auto json_record(json::RecordTag<ProxySettings>) {
  using json::field;
  return json::record<ProxySettings>(
             "ProxySettings", field("mixed_port", &ProxySettings::mixed_port),
             field("controller_port", &ProxySettings::controller_port), field("allow_lan", &ProxySettings::allow_lan),
             field("ipv6", &ProxySettings::ipv6), field("mode", &ProxySettings::mode),
             field("system_proxy", &ProxySettings::system_proxy), field("bypass_list", &ProxySettings::bypass_list))
      .with_defaults(&default_proxy_settings);
}

inline auto json_record(json::RecordTag<TunSettings>) {
  using json::field;
  return json::record<TunSettings>(
             "TunSettings", field("enable", &TunSettings::enable), field("stack", &TunSettings::stack),
             field("auto_route", &TunSettings::auto_route), field("strict_route", &TunSettings::strict_route),
             field("auto_detect_interface", &TunSettings::auto_detect_interface),
             field("dns_hijack", &TunSettings::dns_hijack), field("interface_name", &TunSettings::interface_name),
             field("mtu", &TunSettings::mtu))
      .with_defaults(&default_tun_settings);
}

inline auto json_record(json::RecordTag<UiSettings>) {
  using json::field;
  return json::record<UiSettings>(
             "UiSettings", field("mode", &UiSettings::mode),
             field("show_traffic_graph", &UiSettings::show_traffic_graph),
             field("show_memory_usage", &UiSettings::show_memory_usage),
             field("show_group_icon", &UiSettings::show_group_icon),
             field("sidebar_collapsed", &UiSettings::sidebar_collapsed),
             field("proxy_layout_column", &UiSettings::proxy_layout_column),
             field("notice_position", &UiSettings::notice_position),
             field("window_state", &UiSettings::window_state))
      .with_defaults([] { return UiSettings{}; });
}

inline auto json_record(json::RecordTag<UserSettings>) {
  using json::field;
  return json::record<UserSettings>("UserSettings", field("general", &UserSettings::general),
                                    field("proxy", &UserSettings::proxy), field("tun", &UserSettings::tun),
                                    field("ui", &UserSettings::ui))
      .with_defaults(&default_user_settings);
}

}  // namespace tv::config
