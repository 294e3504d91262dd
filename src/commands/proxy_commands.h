// Front-end commands over the running core's proxies, groups, delay tests and connections, and the node
// list grouped by country.
#pragma once

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

void register_proxy_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
