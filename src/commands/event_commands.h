// Front-end commands that start, stop and configure the event streams, relay the page's log lines, and read
// the traffic counters and connection flag of the application state.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_event_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
