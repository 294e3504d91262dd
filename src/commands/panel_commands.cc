#include "commands/panel_commands.h"

#include "app/dispatcher.h"
#include "panel/user_refresh.h"

namespace tv::commands {

void register_panel_commands(app::Dispatcher& dispatcher) {
  // Replies null whether it started the task or one was running already.
  dispatcher.add("start_user_refresh", [](app::Call&) -> app::Reply {
    api::start_user_refresh();
    return app::Json(nullptr);
  });
}

}  // namespace tv::commands
