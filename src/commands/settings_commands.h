// Front-end commands over the stored settings: get, save, patch, reset, export, import and window state.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_settings_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
