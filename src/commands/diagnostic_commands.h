// Front-end commands of public IP lookups, system facts, diagnostics export and decryption, and the
// recent-log copy.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_diagnostic_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
