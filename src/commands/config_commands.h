// Front-end commands over the core configuration: the custom rules (get, save, reset), which
// configuration file is in use, and the rules the running core holds.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_config_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
