// The desktop client's start: state, application context, single instance, window, setup, event loop.
#pragma once

namespace tv::shell::gtk {

// Builds and runs the client; returns the process's exit code.
int run();

}  // namespace tv::shell::gtk
