/*
 * Gathers the registration functions of all areas behind one call and passes the same dispatcher
 * to each in turn. No command is defined here. An area that is included above but not called in
 * the function still compiles, yet this function will not register its commands.
 */
#include "commands/register.h"

#include "app/app_commands.h"
#include "app/dispatcher.h"
#include "commands/account_commands.h"
#include "commands/browser_commands.h"
#include "commands/config_commands.h"
#include "commands/core_commands.h"
#include "commands/diagnostic_commands.h"
#include "commands/event_commands.h"
#include "commands/mobile_commands.h"
#include "commands/oss_commands.h"
#include "commands/panel_commands.h"
#include "commands/proxy_commands.h"
#include "commands/settings_commands.h"
#include "commands/system_commands.h"
#include "vpn/vpn_plugin.h"

namespace tv::commands {

// Each area declares its registration function in its own header and adds one line here.
void register_all(app::Dispatcher& dispatcher) {
  // The application commands and the VPN plugin at the end live outside this namespace, hence
  // their qualified names.
  app::register_app_commands(dispatcher);
  register_settings_commands(dispatcher);
  register_config_commands(dispatcher);
  register_core_commands(dispatcher);
  register_oss_commands(dispatcher);
  register_panel_commands(dispatcher);
  register_proxy_commands(dispatcher);
  register_event_commands(dispatcher);
  register_account_commands(dispatcher);
  register_system_commands(dispatcher);
  register_diagnostic_commands(dispatcher);
  register_browser_commands(dispatcher);
  register_mobile_commands(dispatcher);
  vpn::register_vpn_plugin(dispatcher);
}

}  // namespace tv::commands
