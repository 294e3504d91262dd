/*
 * Answers the mobile commands on a desktop build, where the getters return fixed JSON and the
 * setters log their argument and then refuse. No handler stores anything, so a getter's reply does
 * not change after a setter was called. Arguments are still parsed into typed records, with
 * on-demand actions matched against a table of names. The debug_render overloads build the log
 * text from those records, nesting from the configuration down to single quoted strings.
 */
#include "commands/mobile_commands.h"

#include <string_view>

#include "app/dispatcher.h"
#include "app/errors.h"
#include "app/logging.h"

namespace tv::commands {

namespace {

using app::Call;
using app::Reply;
using Json = app::ReplyJson;

constexpr const char* kTarget = "tessavorn::commands::mobile";
constexpr const char* kPerAppRefusal = "Per-app proxy is only available on Android";
constexpr const char* kOnDemandRefusal = "On-Demand VPN is only available on iOS";
constexpr const char* kVpnServiceRefusal = "VPN service is only available on mobile platforms";
// The platform the desktop build reports.
constexpr const char* kOsName = "linux";

// The JSON spelling of each action, compared byte for byte by read_on_demand_action. The log uses
// the names from action_variant instead.
constexpr std::pair<OnDemandAction, std::string_view> kActionNames[] = {
    {OnDemandAction::Connect, "connect"},
    {OnDemandAction::Disconnect, "disconnect"},
    {OnDemandAction::EvaluateConnection, "evaluateconnection"},
    {OnDemandAction::Ignore, "ignore"},
};
// Written out by hand rather than built from kActionNames, so a name added to the table must be
// added here too, or the error text will leave it out.
constexpr std::string_view kActionExpectation = "one of `connect`, `disconnect`, `evaluateconnection`, `ignore`";

// Gives the enumerator's own spelling for log lines: the action read from "evaluateconnection" is
// logged as EvaluateConnection.
std::string_view action_variant(OnDemandAction action) {
  switch (action) {
    case OnDemandAction::Connect: return "Connect";
    case OnDemandAction::Disconnect: return "Disconnect";
    case OnDemandAction::EvaluateConnection: return "EvaluateConnection";
    case OnDemandAction::Ignore: return "Ignore";
  }
  // Reached only by a value outside the four enumerators. The switch has no default, which lets a
  // compiler warn when a new enumerator is left unhandled.
  return "Connect";
}

// Puts a backslash before each quote and backslash, so the closing quote stays recognisable: a"b
// becomes "a\"b". Other characters are copied as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Keeps a missing text apart from an empty one: the first gives None, the second Some("").
std::string render_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted(*text) + ")" : std::string("None");
}

const char* flag(bool value) { return value ? "true" : "false"; }

// Uses the struct's member names, not the JSON keys, so interfaceType from the page appears as
// interface_type in the log.
std::string render_rule(const OnDemandRule& rule) {
  std::string out = "OnDemandRule { action: ";
  out.append(action_variant(rule.action))
      .append(", interface_type: ")
      .append(render_optional(rule.interface_type))
      .append(", ssid_match: ")
      .append(debug_render(rule.ssid_match))
      .append(", dns_search_domain_match: ")
      .append(debug_render(rule.dns_search_domain_match))
      .append(", dns_server_address_match: ")
      .append(debug_render(rule.dns_server_address_match))
      .append(", description: ")
      .append(render_optional(rule.description))
      .append(" }");
  return out;
}

// A refusal that leaves nothing behind but its log line.
Reply refuse(const char* text) { return fail(std::string(text)); }

// Sends the text through AppError, so the caller receives the display form of a runtime error;
// refuse() passes its text on bare.
Reply vpn_service_refusal() { return fail(app::AppError::runtime(kVpnServiceRefusal).display()); }

// Values that do not exist on the desktop are sent as explicit nulls, so the page finds the same
// keys in every reply.
Json vpn_status() {
  Json reply = Json::object();
  reply["status"] = "unsupported";
  reply["currentNode"] = nullptr;
  reply["uploadBytes"] = 0;
  reply["downloadBytes"] = 0;
  reply["connectedAt"] = nullptr;
  reply["lastError"] = nullptr;
  return reply;
}

// The three supports flags are false in line with the refusals of the matching setters. The
// unknown version is an empty string, while the unknown device fields are null.
Json platform_info() {
  Json reply = Json::object();
  reply["platform"] = "desktop";
  reply["osName"] = kOsName;
  reply["osVersion"] = "";
  reply["deviceModel"] = nullptr;
  reply["manufacturer"] = nullptr;
  reply["isTablet"] = false;
  reply["isTv"] = false;
  reply["sdkVersion"] = nullptr;
  reply["supportsVpn"] = false;
  reply["supportsPerAppProxy"] = false;
  reply["supportsOnDemand"] = false;
  return reply;
}

// Fixed figures: nothing is measured on the machine.
Json battery_status() {
  Json reply = Json::object();
  reply["level"] = 100;
  reply["isCharging"] = false;
  reply["isLowPowerMode"] = false;
  reply["isIgnoringBatteryOptimization"] = false;
  return reply;
}

// The matching setter refuses every change, so this is what the page reads back even after trying
// to set something.
Json per_app_config() {
  Json reply = Json::object();
  reply["enabled"] = false;
  reply["bypassMode"] = false;
  reply["apps"] = Json::array();
  return reply;
}

Json on_demand_config() {
  Json reply = Json::object();
  reply["enabled"] = false;
  reply["rules"] = Json::array();
  return reply;
}

}  // namespace

Status read_on_demand_action(json::Source& source, OnDemandAction& out) {
  // Looks at the kind before taking the value, so a number or an object is reported as a wrong
  // type rather than as an unknown name.
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind != json::Kind::String) return json::invalid_type(source, "variant identifier");
  auto scalar = source.take_scalar();
  if (!scalar) return fail(std::move(scalar).error());
  for (const auto& [action, name] : kActionNames) {
    // The match is exact, and `out` is written only here, so it keeps its earlier value on every
    // failing path.
    if (scalar->text == name) {
      out = action;
      return {};
    }
  }
  // For "Connect" the message starts with "unknown variant `Connect`, expected one of `connect`",
  // which shows that case matters.
  return json::custom_error(source,
                            "unknown variant `" + scalar->text + "`, expected " + std::string(kActionExpectation));
}

// The separator goes before every element but the first: the elements a and b give ["a", "b"], and
// an empty list gives [].
std::string debug_render(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(quoted(list[i]));
  }
  out.push_back(']');
  return out;
}

std::string debug_render(const PerAppProxyConfig& config) {
  std::string out = "PerAppProxyConfig { enabled: ";
  out.append(flag(config.enabled))
      .append(", bypass_mode: ")
      .append(flag(config.bypass_mode))
      .append(", apps: ")
      .append(debug_render(config.apps))
      .append(" }");
  return out;
}

// Without rules and switched off, the result is "OnDemandConfig { enabled: false, rules: [] }".
std::string debug_render(const OnDemandConfig& config) {
  std::string out = "OnDemandConfig { enabled: ";
  out.append(flag(config.enabled)).append(", rules: [");
  for (std::size_t i = 0; i < config.rules.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(render_rule(config.rules[i]));
  }
  out.append("] }");
  return out;
}

void register_mobile_commands(app::Dispatcher& d) {
  d.add("start_vpn_service", [](Call&) -> Reply {
    TV_LOG_INFO(kTarget, "Starting VPN service...");
    return vpn_service_refusal();
  });
  d.add("stop_vpn_service", [](Call&) -> Reply {
    TV_LOG_INFO(kTarget, "Stopping VPN service...");
    return vpn_service_refusal();
  });
  d.add("get_vpn_status", [](Call&) -> Reply { return vpn_status(); });
  // The value of includeSystem is discarded, and the reply is an empty list rather than a refusal,
  // so a page that lists applications just shows none.
  d.add("get_installed_apps", [](Call& call) -> Reply {
    (void)call.args.optional<bool>("includeSystem");
    return Json::array();
  });
  // This and the other setters read the argument first because the log line renders it; the
  // refusal comes last and does not depend on what was sent.
  d.add("set_allowed_apps", [](Call& call) -> Reply {
    const auto apps = call.args.required<std::vector<std::string>>("apps");
    TV_LOG_INFO(kTarget, "Setting allowed apps: " + debug_render(apps));
    return refuse(kPerAppRefusal);
  });
  d.add("set_disallowed_apps", [](Call& call) -> Reply {
    const auto apps = call.args.required<std::vector<std::string>>("apps");
    TV_LOG_INFO(kTarget, "Setting disallowed apps: " + debug_render(apps));
    return refuse(kPerAppRefusal);
  });
  d.add("get_per_app_proxy_config", [](Call&) -> Reply { return per_app_config(); });
  d.add("set_per_app_proxy_config", [](Call& call) -> Reply {
    const auto config = call.args.required<PerAppProxyConfig>("config");
    TV_LOG_INFO(kTarget, "Setting per-app proxy config: " + debug_render(config));
    return refuse(kPerAppRefusal);
  });
  d.add("get_on_demand_rules", [](Call&) -> Reply { return on_demand_config(); });
  d.add("set_on_demand_rules", [](Call& call) -> Reply {
    const auto config = call.args.required<OnDemandConfig>("config");
    TV_LOG_INFO(kTarget, "Setting On-Demand rules: " + debug_render(config));
    return refuse(kOnDemandRefusal);
  });
  d.add("set_on_demand_enabled", [](Call& call) -> Reply {
    const bool enabled = call.args.required<bool>("enabled");
    TV_LOG_INFO(kTarget, std::string("Setting On-Demand enabled: ") + flag(enabled));
    return refuse(kOnDemandRefusal);
  });
  d.add("get_mobile_platform_info", [](Call&) -> Reply { return platform_info(); });
  d.add("get_battery_status", [](Call&) -> Reply { return battery_status(); });
  // Answers true without doing anything; get_battery_status goes on reporting
  // isIgnoringBatteryOptimization as false.
  d.add("request_battery_optimization_exemption", [](Call&) -> Reply { return Json(true); });
}

}  // namespace tv::commands
