// Commands of the in-app browser: its window, navigation, sessions, configuration, proxy checks and
// links opened in the desktop's browser.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_browser_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
