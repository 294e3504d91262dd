// A change of chosen settings fields: every section and member optional, applied over the stored record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::config {

// A new member has to be added here, in this record's table below and at the same place in the
// settings table. It is the order of the tables that pairs the members, not the order of
// declaration.
struct GeneralSettingsPatch {
  std::optional<std::string> language;
  std::optional<std::string> theme_mode;
  std::optional<bool> auto_launch;
  std::optional<bool> silent_start;
  std::optional<bool> auto_connect;
  std::optional<std::string> log_level;
  std::optional<std::uint32_t> log_retention_days;
};

struct ProxySettingsPatch {
  std::optional<std::uint16_t> mixed_port;
  std::optional<std::uint16_t> controller_port;
  std::optional<bool> allow_lan;
  std::optional<bool> ipv6;
  // Separate from the mode of the ui section; the section alone tells the two keys apart.
  std::optional<std::string> mode;
  std::optional<bool> system_proxy;
  // Replaced whole, not merged: a stored list of a and b patched with a list of c becomes just c.
  // To add one entry the sender has to give the full list.
  std::optional<std::vector<std::string>> bypass_list;
};

struct TunSettingsPatch {
  std::optional<bool> enable;
  std::optional<std::string> stack;
  std::optional<bool> auto_route;
  std::optional<bool> strict_route;
  std::optional<bool> auto_detect_interface;
  // Replaced whole as well, so an empty list removes the stored entries.
  std::optional<std::vector<std::string>> dns_hijack;
  std::optional<std::string> interface_name;
  std::optional<std::uint32_t> mtu;
};

struct UiSettingsPatch {
  std::optional<std::string> mode;
  std::optional<bool> show_traffic_graph;
  std::optional<bool> show_memory_usage;
  std::optional<bool> show_group_icon;
  std::optional<bool> sidebar_collapsed;
  std::optional<std::uint8_t> proxy_layout_column;
  std::optional<std::string> notice_position;
  std::optional<WindowState> window_state;  // replaces the stored one whole
};

// Two levels of optional: an absent section is skipped at once, while a present section without
// members is walked and changes nothing. A patch with only proxy.ipv6 set to false therefore
// changes that one field and leaves the other sections alone.
struct SettingsPatch {
  std::optional<GeneralSettingsPatch> general;
  std::optional<ProxySettingsPatch> proxy;
  std::optional<TunSettingsPatch> tun;
  std::optional<UiSettingsPatch> ui;
};

// Absent and null mean "leave as stored"; an array must hold exactly one element per member.
Result<SettingsPatch> read_settings_patch(const nlohmann::json& value);

// Every present member replaces the field of the same name; sections in the order general, proxy, tun, ui.
void apply_settings_patch(UserSettings& settings, const SettingsPatch& patch);

// Member tables: the same keys as the settings records, nothing defaulted.

inline auto json_record(json::RecordTag<GeneralSettingsPatch>) {
  using P = GeneralSettingsPatch;
  using json::field;
  // The order of these entries is the order in which apply_section pairs them with the general
  // section's table, and the order of the elements when the patch is given as an array.
  return json::record<P>("GeneralSettingsPatch", field("language", &P::language),
                         field("theme_mode", &P::theme_mode), field("auto_launch", &P::auto_launch),
                         field("silent_start", &P::silent_start), field("auto_connect", &P::auto_connect),
                         field("log_level", &P::log_level), field("log_retention_days", &P::log_retention_days));
}

inline auto json_record(json::RecordTag<ProxySettingsPatch>) {
  using P = ProxySettingsPatch;
  using json::field;
  // The two ports have the same type, so swapping their entries would compile and store each port
  // in the other's field.
  return json::record<P>("ProxySettingsPatch", field("mixed_port", &P::mixed_port),
                         field("controller_port", &P::controller_port), field("allow_lan", &P::allow_lan),
                         field("ipv6", &P::ipv6), field("mode", &P::mode), field("system_proxy", &P::system_proxy),
                         field("bypass_list", &P::bypass_list));
}

inline auto json_record(json::RecordTag<TunSettingsPatch>) {
  using P = TunSettingsPatch;
  using json::field;
  // Four of these members are bools, and no type error would show an entry out of step with the
  // tun section's table.
  return json::record<P>("TunSettingsPatch", field("enable", &P::enable), field("stack", &P::stack),
                         field("auto_route", &P::auto_route), field("strict_route", &P::strict_route),
                         field("auto_detect_interface", &P::auto_detect_interface),
                         field("dns_hijack", &P::dns_hijack), field("interface_name", &P::interface_name),
                         field("mtu", &P::mtu));
}

inline auto json_record(json::RecordTag<UiSettingsPatch>) {
  using P = UiSettingsPatch;
  using json::field;
  // window_state carries a full WindowState and not a patch of one, so members left out of it are
  // not filled from the stored state.
  return json::record<P>("UiSettingsPatch", field("mode", &P::mode),
                         field("show_traffic_graph", &P::show_traffic_graph),
                         field("show_memory_usage", &P::show_memory_usage),
                         field("show_group_icon", &P::show_group_icon),
                         field("sidebar_collapsed", &P::sidebar_collapsed),
                         field("proxy_layout_column", &P::proxy_layout_column),
                         field("notice_position", &P::notice_position), field("window_state", &P::window_state));
}

inline auto json_record(json::RecordTag<SettingsPatch>) {
  using P = SettingsPatch;
  using json::field;
  // The sections are not paired by index: apply_settings_patch names each one. A section added
  // here without a call there would be read and then have no effect.
  return json::record<P>("SettingsPatch", field("general", &P::general), field("proxy", &P::proxy),
                         field("tun", &P::tun), field("ui", &P::ui));
}

}  // namespace tv::config
