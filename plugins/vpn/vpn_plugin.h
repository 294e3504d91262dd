// The platform plugin `vpn`: the device VPN service of the mobile platforms, reached by the page as
// "plugin:vpn|<command>". On the desktop every command logs one record and answers a fixed value or
// fails with a fixed "E2002: " text; the plugin keeps no state and touches nothing else.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace tv::vpn {

// The plugin's own log target.
inline constexpr std::string_view kLogTarget = "tessavorn_plugin_vpn";

struct PluginActionResult {
  bool success = false;
  std::optional<std::string> message;  // left out of the JSON when absent
};

// {"success":..,"message":..}
std::string plugin_action_result_json(const PluginActionResult& result);

// The plugin as handed to the dispatcher; announces itself on standard error.
app::Plugin vpn_plugin();

// Run once when the plugin is added: two lines on standard error and one info record.
void vpn_plugin_setup();

// Matches the command name exactly against the snake_case names; on a match starts the command's task
// through `spawn` and returns true at once; otherwise returns false without answering.
bool vpn_plugin_invoke_handler(std::string_view command, app::Json args, app::ReplyFn resolve,
                               const app::Spawn& spawn);

// The 27 command names matched, in table order.
std::span<const std::string_view> vpn_command_names();

// Creates the plugin and adds it to the dispatcher (which runs its setup).
void register_vpn_plugin(app::Dispatcher& dispatcher);

}  // namespace tv::vpn
