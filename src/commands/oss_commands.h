// Registers the remote-configuration commands: init_oss_config, get_oss_config, clear_oss_cache and
// check_app_update.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_oss_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
