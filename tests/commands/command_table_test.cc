// The client's whole command table: every command the page may call, by the subsystem that owns it.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/register.h"

namespace tv::commands {
namespace {

using Names = std::vector<std::string>;

// Each command name goes into exactly one of these lists, because whole_table() joins them without
// dropping repeats and a name listed twice fails the uniqueness check. The order of names inside a
// list has no effect on the tests.
const Names kShell = {"get_app_paths", "get_version", "open_cache_dir", "open_config_dir", "open_log_dir"};
const Names kSettings = {"export_settings", "get_settings",   "get_settings_notices", "get_window_state",
                         "import_settings", "patch_settings", "reset_settings",       "save_settings",
                         "save_window_state"};
// The ConfigCommands tests call all six of these with only register_config_commands applied to
// their dispatcher, so a rename here has to reach those tests too.
const Names kCoreConfig = {"get_current_config_info", "get_custom_rules",   "get_rule_stats",
                           "get_rules",               "reset_custom_rules", "save_custom_rules"};
const Names kCore = {"check_core_alive", "force_reload_config", "get_config_content", "get_core_status",
                     "get_core_version", "get_fastest_node",    "reload_config",      "restart_core",
                     "start_core",       "stop_core",           "wait_api_ready"};
const Names kProxyAndEvents = {
    "close_all_connections",   "close_connection",          "close_connections_by_host", "configure_status_events",
    "configure_traffic_events", "emit_log",                 "emit_traffic_once",         "get_connection_stats",
    "get_connection_status",   "get_connections",           "get_connections_by_host",   "get_connections_by_proxy",
    "get_connections_by_rule", "get_event_names",           "get_group_proxies",         "get_nodes_grouped_by_country",
    "get_proxies",             "get_proxy",                 "get_proxy_groups",          "get_status_events_status",
    "get_traffic_events_status", "get_traffic_stats",       "log_frontend_message",      "select_proxy",
    "start_all_events",        "start_notification_events", "start_status_events",       "start_traffic_events",
    "stop_all_events",         "stop_notification_events",  "stop_status_events",        "stop_traffic_events",
    "test_all_delay",          "test_delay"};
// The eight of these that DiagnosticCommandsTest calls come from register_diagnostic_commands, the
// one register function its fixture uses.
const Names kSystem = {"copy_recent_logs",     "decrypt_diagnostic_file", "disable_system_proxy",
                       "disable_tun_mode",     "enable_system_proxy",     "enable_tun_mode",
                       "export_diagnostic_archive", "export_diagnostic_logs", "get_auto_launch",
                       "get_diagnostic_info",  "get_platform_info",       "get_proxy_ip",
                       "get_proxy_mode",       "get_proxy_status",        "get_real_ip",
                       "get_service_status",   "get_system_info",         "get_tun_status",
                       "install_service",      "set_auto_launch",         "set_proxy_mode",
                       "set_proxy_mode_android", "start_service",         "stop_service",
                       "test_proxy_delay",     "toggle_tun_mode",         "uninstall_service"};
const Names kRemoteConfig = {"check_app_update", "clear_oss_cache", "get_oss_config", "init_oss_config"};
// A list of one still counts. Its neighbour get_user_refresh_status sits in kAccount, and moving a
// name between lists changes no result, since the tests see only the joined table.
const Names kPanel = {"start_user_refresh"};
const Names kAccount = {"cancel_order",         "check_coupon",           "check_session",
                        "check_subscription_exists", "checkout_order",    "delete_subscription_file",
                        "fetch_and_save_subscription", "fetch_orders",    "fetch_plans",
                        "generate_invite_code", "get_current_api_url",    "get_invite_info",
                        "get_notices",          "get_order_detail",       "get_payment_methods",
                        "get_subscription_path", "get_traffic_log",       "get_user_info",
                        "get_user_refresh_status", "has_credentials",     "invalidate_cache",
                        "load_subscription",    "login",                  "logout",
                        "preload_user_data",    "redeem_gift_card",       "refresh_user_info",
                        "register",             "reset_password",         "save_order",
                        "send_email_verify",    "set_panel_language"};
const Names kBrowser = {"browser_execute_script", "browser_get_url",        "browser_go_back",
                        "browser_go_forward",     "browser_navigate",       "browser_refresh",
                        "check_browser_proxy",    "check_browser_ready",    "check_proxy",
                        "clear_browser_session",  "clear_browser_session_history", "close_browser",
                        "get_browser_config",     "get_browser_not_open_error", "get_browser_session",
                        "get_browser_session_history", "get_browser_status", "get_proxy_unavailable_error",
                        "is_browser_open",        "open_browser",           "open_external_url",
                        "update_browser_config",  "update_browser_proxy_port"};
// No platform condition guards these names, so the registration test demands them on a desktop
// build as well. A register function that skipped them off mobile would fail it.
const Names kMobile = {"get_battery_status",      "get_installed_apps",     "get_mobile_platform_info",
                       "get_on_demand_rules",     "get_per_app_proxy_config", "get_vpn_status",
                       "request_battery_optimization_exemption", "set_allowed_apps", "set_disallowed_apps",
                       "set_on_demand_enabled",   "set_on_demand_rules",    "set_per_app_proxy_config",
                       "start_vpn_service",       "stop_vpn_service"};

// Commands not built yet. Take a name out when its
// command lands; the table is complete when this list is empty.
const Names kPending = {};

// Joins the lists in the order named here and keeps duplicates, which the uniqueness test relies
// on. A new list must be added to this loop by hand: until then its names are missing from the
// count, and the registration test reports them as no command of the client.
Names whole_table() {
  Names all;
  // The loop runs over pointers so that the initializer list does not copy eleven vectors of
  // strings.
  for (const Names* part : {&kShell, &kSettings, &kCoreConfig, &kCore, &kProxyAndEvents, &kSystem, &kRemoteConfig,
                            &kPanel, &kAccount, &kBrowser, &kMobile}) {
    all.insert(all.end(), part->begin(), part->end());
  }
  return all;
}

// The page's 164, get_settings_notices, which tells it what loading did with a settings file it could not use,
// and set_panel_language, which names the page's language to the panel.
TEST(CommandTable, HoldsOneHundredSixtySixUniqueNames) {
  const Names all = whole_table();
  // The lists add up as 5 + 9 + 6 + 11 + 34 + 27 + 4 + 1 + 32 + 23 + 14 = 166. Adding or removing
  // a command means changing this number too, so the table cannot grow or shrink unnoticed.
  EXPECT_EQ(all.size(), 166u);
  // A set drops repeats, so its size falls below the vector's when a name is listed twice. The
  // count above cannot see a repeat that takes the place of another name: 166 entries would then
  // hold 165 distinct names.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

TEST(CommandTable, EveryCommandIsRegisteredExceptThePendingOnes) {
  // The dispatcher is built on this state, so the state is declared first and destroyed last.
  app::AppState state;
  app::Dispatcher dispatcher(state);
  register_all(dispatcher);

  const std::set<std::string> pending(kPending.begin(), kPending.end());
  const Names all = whole_table();
  const std::set<std::string> table(all.begin(), all.end());
  // A pending name must also stand in the table, or the loop below would not look at it and a
  // stale entry could stay in kPending. With kPending empty this loop does nothing.
  for (const auto& name : pending) EXPECT_TRUE(table.contains(name)) << name << " is pending but no command";

  // First direction, from table to dispatcher. The checks are EXPECT rather than ASSERT, so one
  // run reports all the names that disagree.
  for (const auto& name : all) {
    // A pending name has to be absent from the dispatcher. Registering it without taking it out of
    // kPending therefore fails here, which keeps the list honest.
    if (pending.contains(name)) {
      EXPECT_FALSE(dispatcher.has(name)) << name << " is registered: take it out of kPending";
    } else {
      EXPECT_TRUE(dispatcher.has(name)) << name << " is not registered";
    }
  }
  // Second direction, from dispatcher to table. A command registered under a name that no list
  // holds passes the loop above, and only this one reports it.
  for (const auto& name : dispatcher.names()) {
    EXPECT_TRUE(table.contains(name)) << name << " is registered but is no command of the client";
  }
}

}  // namespace
}  // namespace tv::commands
