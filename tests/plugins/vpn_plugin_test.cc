/*
 * Runs the plugin's commands through a real dispatcher and compares each reply and log record with
 * a table of exact texts. The parameterised test calls every row under its snake_case and its
 * camelCase name at two log levels. The other tests cover the set of names, the setup output,
 * unknown names, the name conversion and many calls at once. The fixture builds its own state and
 * dispatcher for each test and registers the plugin before the body runs. Replies are compared as
 * text, so the order of JSON keys counts too.
 */
#include "vpn/vpn_plugin.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "support/log_capture.h"
#include "support/private_env.h"

namespace tv::vpn {
namespace {

// Gives commands a handle that does nothing and reports its window as hidden, so they can run with
// no window behind them.
class NullHandle final : public app::AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return false; }
  void request_exit(int) override {}
};

// One call and all that must follow from it. The last field has a default, so a row that leaves it
// out expects an info record, which shows at both log levels.
struct Case {
  const char* command;  // matched name
  const char* args;     // JSON text
  bool ok;
  const char* answer;  // compact JSON reply, or the failure text
  const char* record;  // the log record, "" for none (argument errors)
  bool debug = false;  // logged at debug
};

// Failure texts are compared whole, so the code in front of the colon is part of them.
constexpr const char* kVpnAndroid = "E2002: VPN service only available on Android";
constexpr const char* kPerApp = "E2002: Per-app proxy only available on Android";

// A command needs at least one row here, or EveryCommandIsInTheTable fails. Rows with an empty
// record have arguments that are refused before the command writes its record. A null `timeout`
// counts as absent, while a null `settings` counts as given and only a missing key is refused.
// 3000000000 is an integer but exceeds the i32 maximum of 2147483647, hence "invalid value" where
// 1.5 gives "invalid type". The row with `timeout` 5.0 also lacks `url`, and the error it expects
// is the one for `timeout`.
const Case kCases[] = {
    {"start_vpn", "{}", false, kVpnAndroid, "startVpn"},
    {"start_vpn", R"({"anything":[1,2]})", false, kVpnAndroid, "startVpn"},
    {"stop_vpn", "{}", false, kVpnAndroid, "stopVpn"},
    {"toggle_vpn", "{}", false, kVpnAndroid, "toggleVpn"},
    {"get_vpn_status", "{}", true,
     R"({"running":false,"status":"unsupported","uploadBytes":0,"downloadBytes":0,"lastError":"VPN not supported on this platform"})",
     "getVpnStatus", true},
    {"check_vpn_permission", "{}", true, "true", "checkVpnPermission", true},
    {"request_vpn_permission", "{}", true, R"({"granted":true,"pending":false})", "requestVpnPermission"},
    {"check_battery_optimization", "{}", true, "true", "checkBatteryOptimization", true},
    {"request_battery_optimization", "{}", true,
     R"({"success":true,"message":"Battery optimization not applicable on desktop"})", "requestBatteryOptimization"},
    {"get_platform_info", "{}", true,
     R"({"isTablet":false,"isTv":false,"osName":"linux","osVersion":"unknown","platformType":"desktop"})",
     "getPlatformInfo", true},
    {"get_installed_apps", "{}", true, R"({"apps":[]})", "getInstalledApps"},
    {"get_access_control_settings", "{}", true, R"({"mode":"accept_all","packages":[]})",
     "getAccessControlSettings"},
    {"set_access_control_mode", R"({"mode":"proxy"})", false, kPerApp, "setAccessControlMode"},
    {"set_access_control_mode", R"({"mode":1})", false,
     "invalid args `mode` for command `set_access_control_mode`: invalid type: integer `1`, expected a string", ""},
    {"set_access_control_packages", R"({"packages":[]})", false, kPerApp, "setAccessControlPackages"},
    {"set_access_control_packages", R"({"packages":["a",2]})", false,
     "invalid args `packages` for command `set_access_control_packages`: invalid type: integer `2`, expected a "
     "string",
     ""},
    {"get_service_settings", "{}", true,
     R"({"accessControlMode":"accept_all","accessControlPackages":[],"allowBypass":true,"allowIpv6":false,"autoConnect":false,"bypassPrivateNetwork":true,"dnsHijacking":false,"dynamicNotification":true,"tunStackMode":"gvisor"})",
     "getServiceSettings"},
    {"update_service_settings", R"({"settings":null})", false, "E2002: Service settings only available on Android",
     "updateServiceSettings"},
    {"update_service_settings", "{}", false,
     "invalid args `settings` for command `update_service_settings`: command update_service_settings missing "
     "required key settings",
     ""},
    {"get_proxy_mode", "{}", true, R"({"mode":"rule"})", "getProxyMode", true},
    {"set_proxy_mode", R"({"mode":"global"})", false, "E2002: setProxyMode only available on Android",
     "setProxyMode"},
    {"set_config", R"({"content":""})", false, "E2002: setConfig only available on Android", "setConfig"},
    {"check_notification_permission", "{}", true, "true", "checkNotificationPermission", true},
    {"open_notification_settings", "{}", true,
     R"({"success":true,"message":"Notification settings not applicable on desktop"})", "openNotificationSettings"},
    {"test_node_delay", R"({"name":"Tokyo 01","url":"http://x/","timeout":5000})", true, R"({"delay":-1,"name":""})",
     "testNodeDelay"},
    {"test_node_delay", R"({"url":"http://x/","timeout":5000})", false,
     "invalid args `name` for command `test_node_delay`: command test_node_delay missing required key name", ""},
    {"test_node_delay", R"({"name":"a","timeout":5.0})", false,
     "invalid args `timeout` for command `test_node_delay`: invalid type: floating point `5.0`, expected i32", ""},
    {"test_all_nodes_delay", "{}", true, R"({"failedCount":0,"results":[],"successCount":0})", "testAllNodesDelay"},
    {"test_all_nodes_delay", R"({"timeout":null})", true, R"({"failedCount":0,"results":[],"successCount":0})",
     "testAllNodesDelay"},
    {"test_all_nodes_delay", R"({"timeout":1.5})", false,
     "invalid args `timeout` for command `test_all_nodes_delay`: invalid type: floating point `1.5`, expected i32",
     ""},
    {"test_all_nodes_delay", R"({"timeout":3000000000})", false,
     "invalid args `timeout` for command `test_all_nodes_delay`: invalid value: integer `3000000000`, expected i32",
     ""},
    {"get_proxies_info", "{}", true, R"({"proxies":"[]"})", "getProxiesInfo"},
    {"init_core", "{}", true, R"({"message":"Desktop does not require initCore","success":true})", "initCore"},
    {"reload_config", "{}", true, R"({"success":true})", "reloadConfig"},
    {"share_file", R"({"path":"/tmp/a.zip"})", false, "E2002: Share file only available on Android", "shareFile"},
    {"share_file", R"({"title":"t"})", false,
     "invalid args `path` for command `share_file`: command share_file missing required key path", ""},
    {"open_file_in_explorer", R"({"path":"/tmp"})", false, "E2002: openFileInExplorer only available on Android",
     "openFileInExplorer"},
};

// The camelCase name the page sends for a matched snake_case name.
std::string camel(std::string_view snake) {
  std::string out;
  // Remembers an underscore until the next character, which is the one to be raised; start_vpn
  // becomes startVpn.
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The arithmetic holds only for a to z, so a table name must have a lower-case letter after
    // each underscore. For 'v' it gives 118 - 97 + 65 = 86, which is 'V'.
    out.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

// TEST_F cases use this fixture as well. They run without a parameter, so they must not call
// GetParam().
class VpnPlugin : public ::testing::TestWithParam<Case> {
 protected:
  // Members are built in the order of their declaration, so the state exists before the dispatcher
  // takes it, and both exist before the plugin registers.
  VpnPlugin() : dispatcher_(state_) { register_vpn_plugin(dispatcher_); }

  // Waits for the reply and returns it. The arguments must be valid JSON, since parse throws on
  // anything else and the test would end with that exception instead of a reply.
  app::Reply call(const std::string& name, const char* args) {
    return dispatcher_.call_sync(name, nlohmann::json::parse(args), std::make_shared<NullHandle>());
  }

  // Declared first, so it is built before the state and the dispatcher and outlives both. Its root
  // also holds the log directories of the tests.
  test::PrivateEnv env_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
};

// Each row makes four calls: two names at two levels. The expected answer is the same for all
// four; only the expected record depends on the level.
TEST_P(VpnPlugin, AnswersUnderBothNamesAndLogsOnce) {
  const Case& c = GetParam();
  for (const auto& name : {std::string(c.command), camel(c.command)}) {
    for (auto level : {log::Level::Info, log::Level::Debug}) {
      // A directory for each name and level keeps the records of one pass out of the next. The
      // capture must exist before the call, or the record would be missed.
      test::LogCapture log(env_.root() / ("logs-" + name + std::to_string(int(level))), std::string(kLogTarget),
                           level);
      const auto reply = call("plugin:vpn|" + name, c.args);
      // Stops the case on a mismatch, because the next check picks value() or error() by the
      // expected outcome and the reply may not hold that one.
      ASSERT_EQ(reply.ok(), c.ok) << name << " " << c.args << " " << (reply.ok() ? "" : reply.error());
      EXPECT_EQ(c.ok ? reply.value().dump() : reply.error(), c.answer) << name;
      std::vector<std::string> expected;
      // An empty record text means none at either level. getVpnStatus is logged at debug, so the
      // info pass expects an empty list and the debug pass one record; startVpn is expected in
      // both.
      const bool written = *c.record && (!c.debug || level == log::Level::Debug);
      if (written) {
        expected.push_back(std::string(c.debug ? "DEBUG " : "INFO ") + c.record + " command invoked (desktop stub)");
      }
      // Comparing the whole list also catches a record that is written twice.
      EXPECT_EQ(log.records(), expected) << name;
    }
  }
}

// Turns each row into a test of its own, so a failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Table, VpnPlugin, ::testing::ValuesIn(kCases));

// Ties the table to the plugin's own list in both directions: a new command without a row fails,
// and so does a row for a removed command.
TEST(VpnPluginSet, EveryCommandIsInTheTable) {
  std::set<std::string_view> tested;
  for (const auto& c : kCases) tested.insert(c.command);
  const auto names = vpn_command_names();
  // The size is checked apart from the set, because a name listed twice would vanish in the set.
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), tested);
}

// Builds its own dispatcher instead of using the fixture, whose constructor would have registered
// the plugin before the capture began.
TEST(VpnPluginSet, SetupAndConstructorWriteTheirLinesToStandardError) {
  app::AppState state;
  app::Dispatcher dispatcher(state);
  ::testing::internal::CaptureStderr();
  register_vpn_plugin(dispatcher);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vpn-plugin] init() called\n[vpn-plugin] setup() called\n"
            "[vpn-plugin] Desktop target, using stub implementation\n");
  // Routing goes by the plugin prefix: another plugin's name and a bare command name are both
  // turned down.
  EXPECT_TRUE(dispatcher.routes_to_plugin("plugin:vpn|start_vpn"));
  EXPECT_FALSE(dispatcher.routes_to_plugin("plugin:window|close"));
  EXPECT_FALSE(dispatcher.routes_to_plugin("start_vpn"));
}

TEST_F(VpnPlugin, UnknownNamesAreNotFoundAndLeaveNoRecord) {
  test::LogCapture log(env_.root() / "logs", std::string(kLogTarget));
  // Only the exact snake_case or camelCase spelling matches. Mixed case, a leading capital, a
  // leading blank and an empty name all miss, and the error repeats the name as it was sent,
  // without the prefix.
  for (const char* name : {"nothing", "StartVpn", "start_Vpn", "START_VPN", " start_vpn", ""}) {
    const auto reply = call(std::string("plugin:vpn|") + name, "{}");
    ASSERT_FALSE(reply.ok()) << name;
    EXPECT_EQ(reply.error(), "Command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(log.records().empty());
}

// The absent message must leave no key at all, not a null, and a present one comes after
// `success`.
TEST(VpnPluginSet, ActionResultLeavesOutAnAbsentMessage) {
  EXPECT_EQ(plugin_action_result_json({true, std::nullopt}), R"({"success":true})");
  EXPECT_EQ(plugin_action_result_json({false, "x"}), R"({"success":false,"message":"x"})");
}

TEST(VpnPluginSet, PluginNamesBecomeSnakeCase) {
  EXPECT_EQ(app::Dispatcher::plugin_command_name("openFileInExplorer"), "open_file_in_explorer");
  EXPECT_EQ(app::Dispatcher::plugin_command_name("start_vpn"), "start_vpn");
  // A leading capital leaves the name unconverted, which is why StartVpn is not found as a
  // command.
  EXPECT_EQ(app::Dispatcher::plugin_command_name("StartVpn"), "StartVpn");
}

TEST_F(VpnPlugin, ConcurrentCallsAllAnswer) {
  std::vector<std::future<app::Reply>> replies;
  for (int i = 0; i < 40; ++i) {
    // The callback keeps its own reference, so the promise lives until its reply is set, even
    // though this loop has moved on.
    auto promise = std::make_shared<std::promise<app::Reply>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(dispatcher_.dispatch(i % 2 ? "plugin:vpn|getProxyMode" : "plugin:vpn|start_vpn",
                                     nlohmann::json::object(), std::make_shared<NullHandle>(),
                                     [promise](app::Reply r) { promise->set_value(std::move(r)); }));
  }
  // get() waits for each reply in turn, whatever order they finish in. Odd calls ask for
  // getProxyMode and succeed, even ones for start_vpn and fail, so a reply handed to the wrong
  // caller can show up here.
  for (int i = 0; i < 40; ++i) {
    const auto reply = replies[i].get();
    EXPECT_EQ(reply.ok(), i % 2 == 1);
  }
}

}  // namespace
}  // namespace tv::vpn
