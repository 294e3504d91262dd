// The application shell's own commands: the folder paths and opening them in the file manager.
#pragma once

namespace tv::app {

class Dispatcher;

// get_app_paths, open_config_dir, open_log_dir, open_cache_dir.
void register_app_commands(Dispatcher& dispatcher);

}  // namespace tv::app
