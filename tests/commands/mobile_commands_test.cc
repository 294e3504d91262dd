/*
 * Runs a table of mobile commands through a dispatcher and compares success flag, reply text and
 * log records exactly. A row flows from its JSON argument text through call_sync to a reply, while
 * a log capture opened before the call collects what the command module writes. The rows pin down
 * the desktop behaviour: readers answer with fixed values, while switches log their request and
 * then fail with a platform message. A separate test counts the registered names, so a command
 * added or dropped shows up even when no row mentions it.
 */
#include "commands/mobile_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "support/log_capture.h"
#include "support/private_env.h"

namespace tv::commands {
namespace {

// Fills the handle argument of call_sync with a handle on which nothing happens. Events are
// dropped and the window counts as hidden, so a row can only be judged by its reply and its log
// records.
class NullHandle final : public app::AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return false; }
  void request_exit(int) override {}
};

// One call and all that is expected of it. The flag ok decides how answer is read: as the dumped
// JSON of a success or as the plain text of a failure.
struct Case {
  const char* command;
  // Parsed when the row runs, so a typing error here throws inside the test rather than at compile
  // time.
  const char* args;  // JSON text
  bool ok;
  const char* answer;  // the reply as compact JSON, or the failure text
  // The list is complete and in order. An empty list therefore asserts that the module logged
  // nothing, which is how rows show that bad arguments stop a command before its body runs.
  std::vector<std::string> log;  // records of the module, "LEVEL message"
};

// Rows with malformed arguments expect an empty log, because decoding comes before the first log
// line: {"apps":["a",1]} fails on its second element and logs nothing, while {"apps":[]} logs and
// then fails on the platform. A null includeSystem is accepted like an absent one. A record may
// also come as an array read by position: [false,true,[]] gives enabled false, bypass_mode true
// and no apps. The unknown key "extra" is ignored, and action names must match exactly, so
// "EvaluateConnection" is refused although the log prints it that way.
const Case kCases[] = {
    {"start_vpn_service", "{}", false, "VPN service is only available on mobile platforms",
     {"INFO Starting VPN service..."}},
    {"stop_vpn_service", R"({"x":1})", false, "VPN service is only available on mobile platforms",
     {"INFO Stopping VPN service..."}},
    {"get_vpn_status", "{}", true,
     R"({"status":"unsupported","currentNode":null,"uploadBytes":0,"downloadBytes":0,"connectedAt":null,"lastError":null})",
     {}},
    {"get_installed_apps", "{}", true, "[]", {}},
    {"get_installed_apps", R"({"includeSystem":true})", true, "[]", {}},
    {"get_installed_apps", R"({"includeSystem":false})", true, "[]", {}},
    {"get_installed_apps", R"({"includeSystem":null})", true, "[]", {}},
    {"get_installed_apps", R"({"includeSystem":"yes"})", false,
     "invalid args `includeSystem` for command `get_installed_apps`: invalid type: string \"yes\", expected a boolean",
     {}},
    {"set_allowed_apps", R"({"apps":[]})", false, "Per-app proxy is only available on Android",
     {"INFO Setting allowed apps: []"}},
    {"set_allowed_apps", R"({"apps":["org.a","b\"c"]})", false, "Per-app proxy is only available on Android",
     {R"(INFO Setting allowed apps: ["org.a", "b\"c"])"}},
    {"set_allowed_apps", R"({"apps":["a",1]})", false,
     "invalid args `apps` for command `set_allowed_apps`: invalid type: integer `1`, expected a string", {}},
    {"set_allowed_apps", "{}", false,
     "invalid args `apps` for command `set_allowed_apps`: command set_allowed_apps missing required key apps", {}},
    {"set_disallowed_apps", R"({"apps":["x"]})", false, "Per-app proxy is only available on Android",
     {R"(INFO Setting disallowed apps: ["x"])"}},
    {"get_per_app_proxy_config", "{}", true, R"({"enabled":false,"bypassMode":false,"apps":[]})", {}},
    {"set_per_app_proxy_config", R"({"config":{"enabled":true,"bypassMode":false,"apps":["a"],"extra":3}})", false,
     "Per-app proxy is only available on Android",
     {R"(INFO Setting per-app proxy config: PerAppProxyConfig { enabled: true, bypass_mode: false, apps: ["a"] })"}},
    {"set_per_app_proxy_config", R"({"config":[false,true,[]]})", false, "Per-app proxy is only available on Android",
     {"INFO Setting per-app proxy config: PerAppProxyConfig { enabled: false, bypass_mode: true, apps: [] }"}},
    {"set_per_app_proxy_config", R"({"config":{"enabled":true,"apps":[]}})", false,
     "invalid args `config` for command `set_per_app_proxy_config`: missing field `bypassMode`", {}},
    {"set_per_app_proxy_config", R"({"config":{}})", false,
     "invalid args `config` for command `set_per_app_proxy_config`: missing field `enabled`", {}},
    {"set_per_app_proxy_config", R"({"config":"x"})", false,
     "invalid args `config` for command `set_per_app_proxy_config`: invalid type: string \"x\", expected struct "
     "PerAppProxyConfig",
     {}},
    {"get_on_demand_rules", "{}", true, R"({"enabled":false,"rules":[]})", {}},
    {"set_on_demand_rules", R"({"config":{"enabled":false,"rules":[]}})", false,
     "On-Demand VPN is only available on iOS", {"INFO Setting On-Demand rules: OnDemandConfig { enabled: false, rules: [] }"}},
    {"set_on_demand_rules",
     R"({"config":{"enabled":true,"rules":[{"action":"evaluateconnection","ssidMatch":["home"],"dnsSearchDomainMatch":[],"dnsServerAddressMatch":[],"description":null}]}})",
     false, "On-Demand VPN is only available on iOS",
     {"INFO Setting On-Demand rules: OnDemandConfig { enabled: true, rules: [OnDemandRule { action: "
      "EvaluateConnection, interface_type: None, ssid_match: [\"home\"], dns_search_domain_match: [], "
      "dns_server_address_match: [], description: None }] }"}},
    {"set_on_demand_rules",
     R"({"config":{"enabled":true,"rules":[{"action":"EvaluateConnection","ssidMatch":[],"dnsSearchDomainMatch":[],"dnsServerAddressMatch":[]}]}})",
     false,
     "invalid args `config` for command `set_on_demand_rules`: unknown variant `EvaluateConnection`, expected one of "
     "`connect`, `disconnect`, `evaluateconnection`, `ignore`",
     {}},
    {"set_on_demand_rules",
     R"({"config":{"enabled":true,"rules":[{"action":"evaluate_connection","ssidMatch":[],"dnsSearchDomainMatch":[],"dnsServerAddressMatch":[]}]}})",
     false,
     "invalid args `config` for command `set_on_demand_rules`: unknown variant `evaluate_connection`, expected one "
     "of `connect`, `disconnect`, `evaluateconnection`, `ignore`",
     {}},
    {"set_on_demand_rules",
     R"({"config":{"enabled":true,"rules":[{"action":"connect","interfaceType":"wifi","dnsSearchDomainMatch":[],"dnsServerAddressMatch":[]}]}})",
     false, "invalid args `config` for command `set_on_demand_rules`: missing field `ssidMatch`", {}},
    {"set_on_demand_rules", R"({"config":{}})", false,
     "invalid args `config` for command `set_on_demand_rules`: missing field `enabled`", {}},
    {"set_on_demand_rules", R"({"config":7})", false,
     "invalid args `config` for command `set_on_demand_rules`: invalid type: integer `7`, expected struct "
     "OnDemandConfig",
     {}},
    {"set_on_demand_enabled", R"({"enabled":true})", false, "On-Demand VPN is only available on iOS",
     {"INFO Setting On-Demand enabled: true"}},
    {"set_on_demand_enabled", R"({"enabled":"true"})", false,
     "invalid args `enabled` for command `set_on_demand_enabled`: invalid type: string \"true\", expected a boolean",
     {}},
    {"get_mobile_platform_info", "{}", true,
     R"({"platform":"desktop","osName":"linux","osVersion":"","deviceModel":null,"manufacturer":null,"isTablet":false,"isTv":false,"sdkVersion":null,"supportsVpn":false,"supportsPerAppProxy":false,"supportsOnDemand":false})",
     {}},
    {"get_battery_status", "{}", true,
     R"({"level":100,"isCharging":false,"isLowPowerMode":false,"isIgnoringBatteryOptimization":false})", {}},
    {"request_battery_optimization_exemption", "{}", true, "true", {}},
};

class MobileCommands : public ::testing::TestWithParam<Case> {
 protected:
  // Registration happens in the constructor, so the commands are present before the body of a
  // parameterized test looks one up.
  MobileCommands() : dispatcher_(state_) { register_mobile_commands(dispatcher_); }

  // Declared first, so the private environment exists before the state and the dispatcher are
  // built and outlives them both.
  test::PrivateEnv env_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
};

TEST_P(MobileCommands, AnswersAndLogsExactly) {
  const Case& c = GetParam();
  // The capture has to be open before the call, or the records of the command would be missed. The
  // second argument names the module whose records are wanted.
  test::LogCapture log(env_.root() / "logs", "tessavorn::commands::mobile");
  const auto reply =
      dispatcher_.call_sync(c.command, nlohmann::json::parse(c.args), std::make_shared<NullHandle>());
  // Fatal on purpose: the next line picks value() or error() by c.ok, which is only right once the
  // reply is known to agree with it.
  ASSERT_EQ(reply.ok(), c.ok) << c.command << " " << c.args;
  // Compares dumped text and not parsed JSON, so key order and number format in the reply are part
  // of what is checked.
  EXPECT_EQ(c.ok ? reply.value().dump() : reply.error(), c.answer);
  EXPECT_EQ(log.records(), c.log);
}

// Test names end in the row's index, as in Table/MobileCommands.AnswersAndLogsExactly/0, so
// inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, MobileCommands, ::testing::ValuesIn(kCases));

// A dispatcher without the mobile commands gives the baseline, so names it may already hold do not
// disturb the count. The table above uses the same fourteen names.
TEST(MobileCommandSet, FourteenCommandsRegistered) {
  app::AppState state;
  app::Dispatcher bare(state);
  app::Dispatcher dispatcher(state);
  register_mobile_commands(dispatcher);
  EXPECT_EQ(dispatcher.names().size(), bare.names().size() + 14u);
}

}  // namespace
}  // namespace tv::commands
