#include "commands/register.h"

#include "app/dispatcher.h"

namespace tv::commands {

// Each area declares its registration function in its own header and adds one line here.
void register_all(app::Dispatcher& dispatcher) {
  (void)dispatcher;
}

}  // namespace tv::commands
