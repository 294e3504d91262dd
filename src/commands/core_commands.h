// The proxy core commands: start, stop, restart and inspect the core, reload its configuration, wait for
// its controller, hand out the active configuration, and name the fastest node.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_core_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
