/*
 * Connects the four remote-configuration command names to functions in the api namespace and
 * returns their results as they come. Only check_app_update is handed the call's arguments; the
 * others take none.
 */
#include "commands/oss_commands.h"

#include "app/dispatcher.h"
#include "remote/remote_config_commands.h"

namespace tv::commands {

void register_oss_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("init_oss_config", [](app::Call&) { return api::init_oss_config_command(); });
  dispatcher.add("get_oss_config", [](app::Call&) { return api::get_oss_config_command(); });
  dispatcher.add("clear_oss_cache", [](app::Call&) { return api::clear_oss_cache_command(); });
  dispatcher.add("check_app_update", [](app::Call& call) { return api::check_app_update_command(call.args); });
}

}  // namespace tv::commands
