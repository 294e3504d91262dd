// Registers the panel client's own command: start_user_refresh.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_panel_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
