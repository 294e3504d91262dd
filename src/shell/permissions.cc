/*
 * Decides calls against fixed tables and keeps no state. check_call first asks who is calling,
 * then splits a "plugin:" command into facility and operation and looks the pair up in kGrants;
 * other commands pass once the caller is right. It sees no arguments: url_allowed_to_open and
 * path_in_file_scope answer separately for a link or a path.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace tv::shell {

namespace {

using Ops = std::string_view;

constexpr Ops kApp[] = {"version", "name", "identifier", "shell_version", "installer_kind",
                        "register_listener", "remove_listener"};
constexpr Ops kEvent[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr Ops kImage[] = {"new_empty", "from_bytes", "from_path", "rgba", "size"};
constexpr Ops kMenu[] = {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                         "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                         "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked",
                         "set_checked", "set_icon", "set_as_windows_menu", "set_as_help_menu"};
constexpr Ops kPath[] = {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                         "basename", "is_absolute"};
constexpr Ops kResources[] = {"close"};
constexpr Ops kTray[] = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                         "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                         "set_show_menu_on_left_click"};
constexpr Ops kWebview[] = {"list_webviews", "webview_position", "webview_size", "toggle_devtools",
                            "set_zoom"};
constexpr Ops kWindow[] = {
    // read-only queries
    "list_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "is_always_on_top", "internal_toggle_maximize",
    // granted on top of the defaults
    "close", "minimize", "set_size", "start_dragging", "toggle_maximize"};
constexpr Ops kFs[] = {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "open", "read", "seek", "fstat", "lstat", "stat",
                       "exists", "watch", "unwatch", "mkdir", "create", "copy_file", "remove", "rename",
                       "truncate", "ftruncate", "write", "write_file", "write_text_file"};
constexpr Ops kNotification[] = {"is_permission_granted", "request_permission", "permission_state",
                                 "notify", "batch", "register_action_types", "register_listener",
                                 "cancel", "get_pending", "get_active", "remove_active",
                                 "list_channels", "create_channel", "delete_channel"};
constexpr Ops kOpener[] = {"open_url", "reveal_item_in_dir"};
constexpr Ops kSharing[] = {"share_file", "get_shared", "shared_folder"};
// Writing only: the page never reads what other programs put on the clipboard.
constexpr Ops kClipboard[] = {"write_text"};

// Keep one row per facility, since facility_grants stops at the first row with the name. The vpn
// row refers to kVpnCommands ahead of its definition; the address and the size known from its
// declaration are enough.
constexpr FacilityGrant kGrants[] = {
    {"app", kApp},         {"event", kEvent},     {"image", kImage},   {"menu", kMenu},
    {"path", kPath},       {"resources", kResources}, {"tray", kTray}, {"webview", kWebview},
    {"window", kWindow},   {"fs", kFs},           {"notification", kNotification},
    {"opener", kOpener},   {"sharing", kSharing}, {"clipboard-manager", kClipboard},
    {"vpn", kVpnCommands},
};

constexpr std::string_view kPluginPrefix = "plugin:";

bool caller_is_main_page(const Caller& caller) {
  return caller.window_label == "main" && caller.local_origin && caller.main_frame;
}

bool facility_grants(std::string_view facility, std::string_view operation) {
  for (const auto& grant : kGrants) {
    if (grant.facility != facility) continue;
    // The search ends with this row: "set_title" is granted to "tray", yet "window" with
    // "set_title" is refused. Names must match exactly, case included.
    return std::find(grant.operations.begin(), grant.operations.end(), operation) != grant.operations.end();
  }
  return false;
}

// The opener's patterns end in "*", which matches any rest.
bool prefix_pattern_match(std::string_view pattern, std::string_view text) {
  if (!pattern.ends_with('*')) return pattern == text;
  return text.starts_with(pattern.substr(0, pattern.size() - 1));
}

}  // namespace

// A name added here is granted at once, as the vpn row of kGrants spans this array. The 27 in the
// type and the 54 in vpn_permission_ids, two per command, have to follow.
const std::array<std::string_view, 27> kVpnCommands{
    "startVpn", "stopVpn", "toggleVpn", "getVpnStatus", "checkVpnPermission", "requestVpnPermission",
    "checkBatteryOptimization", "requestBatteryOptimization", "getPlatformInfo", "getInstalledApps",
    "getAccessControlSettings", "setAccessControlMode", "setAccessControlPackages", "getServiceSettings",
    "updateServiceSettings", "getProxyMode", "setProxyMode", "setConfig", "checkNotificationPermission",
    "openNotificationSettings", "testNodeDelay", "testAllNodesDelay", "getProxiesInfo", "initCore",
    "reloadConfig", "shareFile", "openFileInExplorer"};

std::span<const FacilityGrant> allowed_facilities() { return kGrants; }

std::array<std::string, 54> vpn_permission_ids() {
  std::array<std::string, 54> ids;
  // Each pair stands side by side: i = 1 puts stopVpn at 2 and 3, and the last, i = 26, fills 52
  // and 53.
  for (std::size_t i = 0; i < kVpnCommands.size(); ++i) {
    ids[2 * i] = "allow-" + std::string(kVpnCommands[i]);
    ids[2 * i + 1] = "deny-" + std::string(kVpnCommands[i]);
  }
  return ids;
}

Status check_call(std::string_view command, const Caller& caller) {
  const auto refuse = [&] { return fail("Command " + std::string(command) + " not allowed"); };
  // The caller is checked before the name, so a frame inside the page is refused the program's own
  // commands too.
  if (!caller_is_main_page(caller)) return refuse();
  if (!command.starts_with(kPluginPrefix)) return {};
  const auto rest = command.substr(kPluginPrefix.size());
  // "plugin:window|set_size" leaves "window|set_size", cut at index 6 into "window" and
  // "set_size". A second bar would stay in the operation, which then matches no entry.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return refuse();
  if (!facility_grants(rest.substr(0, bar), rest.substr(bar + 1))) return refuse();
  return {};
}

bool url_allowed_to_open(std::string_view url) {
  constexpr std::string_view kPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  return std::any_of(std::begin(kPatterns), std::end(kPatterns),
                     [&](std::string_view p) { return prefix_pattern_match(p, url); });
}

// Works on the text of the paths alone, so the target need not exist. An empty downloads path
// grants nothing.
bool path_in_file_scope(const std::filesystem::path& path, const std::filesystem::path& downloads) {
  if (!path.is_absolute() || downloads.empty()) return false;
  // Normalising comes before the comparison: with /d as the folder, /d/../x becomes /x and falls
  // outside.
  const auto normal = path.lexically_normal();
  for (const auto& part : normal) {
    if (part == "..") return false;
  }
  auto base = downloads.lexically_normal();
  // A trailing slash leaves an empty file name; taking the parent drops it, so "/d/" and "/d"
  // compare equal. The target is treated alike.
  if (base.has_filename() == false) base = base.parent_path();
  auto target = normal;
  if (!target.has_filename()) target = target.parent_path();
  // With /d as base, /d/a passes, while /d/s/a has the parent /d/s and fails.
  return target == base || target.parent_path() == base;
}

}  // namespace tv::shell
