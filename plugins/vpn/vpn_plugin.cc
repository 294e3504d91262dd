/*
 * Answers the page's VPN commands from one static table, without a device service behind it. The
 * invoke handler finds the row by name and spawns a task; the task checks the arguments, writes
 * the log record and resolves with the row's fixed value or refusal. The table is built on first
 * use and never changed afterwards, so tasks can refer to its rows without a lock.
 */
#include "vpn/vpn_plugin.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/logging.h"

namespace tv::vpn {

namespace {

using app::Reply;
using Json = app::ReplyJson;
using log::Level;

constexpr const char* kVpnOnlyAndroid = "E2002: VPN service only available on Android";
constexpr const char* kPerAppOnlyAndroid = "E2002: Per-app proxy only available on Android";
// The platform the desktop build reports.
constexpr const char* kOsName = "linux";

// The JSON shape that an argument is read as; read_arguments maps each kind to a typed read.
enum class ArgKind { Text, TextList, Any, Int32 };

struct ArgRule {
  const char* key;
  ArgKind kind;
  // Consulted for Text alone: TextList and Any are read as required and Int32 as optional,
  // whatever this says.
  bool required;
};

// One table row. `name` is what the page sends and `logged_as` is what the log shows, so
// "start_vpn" is recorded as "startVpn command invoked (desktop stub)".
struct Command {
  std::string_view name;       // matched
  std::string_view logged_as;  // head of the log record
  Level level;
  std::vector<ArgRule> args;
  std::function<Reply()> answer;
};

// Going through fail() makes the text the error side of the reply rather than a successful string
// value.
Reply refusal(const char* text) { return fail(std::string(text)); }

// Builds the object member by member, so a braced list of pairs cannot be taken for a JSON array.
// A repeated key would keep its last value.
Json object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// Goes through the serialised text, so the rule that leaves out an absent message lives in
// plugin_action_result_json alone.
Json action_result(const PluginActionResult& result) { return Json::parse(plugin_action_result_json(result)); }

// Rows are looked up by name, but their order also shows through vpn_command_names(). A new row
// must increase the array size there as well.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = [] {
    using K = ArgKind;
    // Both helpers return a closure for the row's `answer`. This one owns its JSON value and
    // copies it into a new reply on each call, so one row can serve repeated or simultaneous
    // tasks.
    const auto fixed = [](Json value) { return [value] { return Reply(value); }; };
    const auto refuse = [](const char* text) { return [text] { return refusal(text); }; };
    std::vector<Command> t;
    // The commands that would control the device's VPN take no arguments here and always fail with
    // the same text.
    t.push_back({"start_vpn", "startVpn", Level::Info, {}, refuse(kVpnOnlyAndroid)});
    t.push_back({"stop_vpn", "stopVpn", Level::Info, {}, refuse(kVpnOnlyAndroid)});
    t.push_back({"toggle_vpn", "toggleVpn", Level::Info, {}, refuse(kVpnOnlyAndroid)});
    t.push_back({"get_vpn_status", "getVpnStatus", Level::Debug, {},
                 fixed(object({{"running", false},
                               {"status", "unsupported"},
                               {"uploadBytes", std::uint64_t{0}},
                               {"downloadBytes", std::uint64_t{0}},
                               {"lastError", "VPN not supported on this platform"}}))});
    // Permission and battery checks answer true, so the page sees nothing left to request on the
    // desktop.
    t.push_back({"check_vpn_permission", "checkVpnPermission", Level::Debug, {}, fixed(Json(true))});
    t.push_back({"request_vpn_permission", "requestVpnPermission", Level::Info, {},
                 fixed(object({{"granted", true}, {"pending", false}}))});
    t.push_back({"check_battery_optimization", "checkBatteryOptimization", Level::Debug, {}, fixed(Json(true))});
    t.push_back({"request_battery_optimization", "requestBatteryOptimization", Level::Info, {},
                 fixed(action_result({true, "Battery optimization not applicable on desktop"}))});
    t.push_back({"get_platform_info", "getPlatformInfo", Level::Debug, {},
                 fixed(object({{"isTablet", false},
                               {"isTv", false},
                               {"osName", kOsName},
                               {"osVersion", "unknown"},
                               {"platformType", "desktop"}}))});
    t.push_back({"get_installed_apps", "getInstalledApps", Level::Info, {}, fixed(object({{"apps", Json::array()}}))});
    t.push_back({"get_access_control_settings", "getAccessControlSettings", Level::Info, {},
                 fixed(object({{"mode", "accept_all"}, {"packages", Json::array()}}))});
    // The argument is still checked before the refusal: a call without `mode` gets the argument
    // error, not the E2002 text.
    t.push_back({"set_access_control_mode", "setAccessControlMode", Level::Info, {{"mode", K::Text, true}},
                 refuse(kPerAppOnlyAndroid)});
    t.push_back({"set_access_control_packages", "setAccessControlPackages", Level::Info,
                 {{"packages", K::TextList, true}}, refuse(kPerAppOnlyAndroid)});
    t.push_back({"get_service_settings", "getServiceSettings", Level::Info, {},
                 fixed(object({{"accessControlMode", "accept_all"},
                               {"accessControlPackages", Json::array()},
                               {"allowBypass", true},
                               {"allowIpv6", false},
                               {"autoConnect", false},
                               {"bypassPrivateNetwork", true},
                               {"dnsHijacking", false},
                               {"dynamicNotification", true},
                               {"tunStackMode", "gvisor"}}))});
    t.push_back({"update_service_settings", "updateServiceSettings", Level::Info, {{"settings", K::Any, true}},
                 refuse("E2002: Service settings only available on Android")});
    t.push_back({"get_proxy_mode", "getProxyMode", Level::Debug, {}, fixed(object({{"mode", "rule"}}))});
    t.push_back({"set_proxy_mode", "setProxyMode", Level::Info, {{"mode", K::Text, true}},
                 refuse("E2002: setProxyMode only available on Android")});
    t.push_back({"set_config", "setConfig", Level::Info, {{"content", K::Text, true}},
                 refuse("E2002: setConfig only available on Android")});
    t.push_back({"check_notification_permission", "checkNotificationPermission", Level::Debug, {},
                 fixed(Json(true))});
    t.push_back({"open_notification_settings", "openNotificationSettings", Level::Info, {},
                 fixed(action_result({true, "Notification settings not applicable on desktop"}))});
    // The arguments are checked but do not shape the answer: whatever node is named, the reply has
    // delay -1 and an empty name.
    t.push_back({"test_node_delay", "testNodeDelay", Level::Info,
                 {{"name", K::Text, true}, {"url", K::Text, false}, {"timeout", K::Int32, false}},
                 fixed(object({{"delay", -1}, {"name", ""}}))});
    t.push_back({"test_all_nodes_delay", "testAllNodesDelay", Level::Info,
                 {{"url", K::Text, false}, {"timeout", K::Int32, false}, {"concurrency", K::Int32, false}},
                 fixed(object({{"failedCount", 0}, {"results", Json::array()}, {"successCount", 0}}))});
    // The list travels as a JSON text, which the page parses once more.
    t.push_back({"get_proxies_info", "getProxiesInfo", Level::Info, {}, fixed(object({{"proxies", "[]"}}))});
    t.push_back({"init_core", "initCore", Level::Info, {},
                 fixed(object({{"message", "Desktop does not require initCore"}, {"success", true}}))});
    t.push_back({"reload_config", "reloadConfig", Level::Info, {}, fixed(object({{"success", true}}))});
    t.push_back({"share_file", "shareFile", Level::Info, {{"path", K::Text, true}, {"title", K::Text, false}},
                 refuse("E2002: Share file only available on Android")});
    t.push_back({"open_file_in_explorer", "openFileInExplorer", Level::Info, {{"path", K::Text, true}},
                 refuse("E2002: openFileInExplorer only available on Android")});
    return t;
  }();
  return table;
}

// Reads every argument of the row in order; the first that fails throws the argument error.
void read_arguments(const Command& command, const app::Args& args) {
  // The values are discarded, because the reads serve only to raise the same argument errors a
  // real command would. Order matters when several are bad: for test_node_delay, a bad `name` is
  // reported before a bad `timeout`.
  for (const auto& rule : command.args) {
    switch (rule.kind) {
      case ArgKind::Text:
        if (rule.required) {
          (void)args.required<std::string>(rule.key);
        } else {
          (void)args.optional<std::string>(rule.key);
        }
        break;
      case ArgKind::TextList: (void)args.required<std::vector<std::string>>(rule.key); break;
      case ArgKind::Any: (void)args.required<app::Json>(rule.key); break;
      case ArgKind::Int32: (void)args.optional<std::int32_t>(rule.key); break;
    }
  }
}

// Argument errors become a failed reply and return before the log call, so a rejected call leaves
// no "command invoked" record. The answer is produced outside the try block.
Reply run_command(const Command& command, const app::Json& json_args) {
  try {
    const app::Args args(command.name, json_args);
    read_arguments(command, args);
  } catch (const app::ArgError& error) {
    return fail(std::string(error.what()));
  }
  TV_LOG(command.level, kLogTarget, std::string(command.logged_as) + " command invoked (desktop stub)");
  return command.answer();
}

}  // namespace

std::string plugin_action_result_json(const PluginActionResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  // An absent message leaves the key out altogether instead of writing null.
  if (result.message) out["message"] = *result.message;
  return out.dump();
}

std::span<const std::string_view> vpn_command_names() {
  static const auto names = [] {
    // The size is fixed by hand and the table is indexed without a bounds check, so it must equal
    // the number of rows: a larger size would read past the end, and a smaller one would drop the
    // last names. The array is static, which keeps the returned span valid.
    std::array<std::string_view, 27> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = commands()[i].name;
    return out;
  }();
  return names;
}

void vpn_plugin_setup() {
  std::fputs("[vpn-plugin] setup() called\n", stderr);
  std::fputs("[vpn-plugin] Desktop target, using stub implementation\n", stderr);
  TV_LOG_INFO(kLogTarget, "VPN plugin initialized (desktop stub)");
}

bool vpn_plugin_invoke_handler(std::string_view name, app::Json args, app::ReplyFn resolve,
                               const app::Spawn& spawn) {
  for (const auto& command : commands()) {
    if (command.name != name) continue;
    // The row is captured by reference, which is sound because the table is static; the arguments
    // and the resolver are moved in because the task may outlive this call. Moving inside the loop
    // is fine, as the function returns straight afterwards.
    spawn([&command, args = std::move(args), resolve = std::move(resolve)] { resolve(run_command(command, args)); });
    return true;
  }
  // The resolver has not been called here, so answering an unknown name is left to the caller.
  return false;
}

app::Plugin vpn_plugin() {
  // Printed when the plugin is created, ahead of the setup lines that follow once the dispatcher
  // adds it.
  std::fputs("[vpn-plugin] init() called\n", stderr);
  return app::Plugin{"vpn", &vpn_plugin_setup, &vpn_plugin_invoke_handler};
}

void register_vpn_plugin(app::Dispatcher& dispatcher) { dispatcher.add_plugin(vpn_plugin()); }

}  // namespace tv::vpn
