// The proxy core commands: start, stop, restart and inspect the core, reload its configuration, wait for
// its controller, hand out the active configuration, and name the fastest node.
#pragma once

#include "app/dispatcher.h"
#include "core/core_lifecycle.h"

namespace tv::commands {

void register_core_commands(app::Dispatcher& dispatcher);

// What the core sequences tell the page and the desktop on behalf of `call`'s window.
core::CoreHooks core_hooks(const app::Call& call);

}  // namespace tv::commands
