// The system integration commands: system proxy, proxy mode, local delay probe, TUN switch and flag,
// helper service control, and start at login. Registering them also puts the system proxy into the
// exit clean-up.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_system_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
