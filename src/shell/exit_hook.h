// What runs once the event loop has ended: the clean-up steps on a thread of their own, waited for.
// The steps themselves belong to the parts of the back end that changed the machine; they register here.
#pragma once

#include <functional>

namespace tv::shell {

// Sets the clean-up steps (replacing earlier ones). Before any is set, the hook only logs.
void set_exit_cleanup(std::function<void()> cleanup);

// Logs "Application exiting, cleaning up...", runs the clean-up on a new thread, waits for it (a
// failure inside is dropped) and logs "Cleanup completed".
void on_exit_event();

}  // namespace tv::shell
