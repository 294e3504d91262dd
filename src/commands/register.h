// The front-end commands: every command the page can call, registered with the dispatcher.
//
// Registers every front-end command of the client with the dispatcher, one function per area.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

// Called once by each host while it builds the back end.
void register_all(app::Dispatcher& dispatcher);

}  // namespace tv::commands
