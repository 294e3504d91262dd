/*
 * Registers four shell commands: one returns the application's folders as text, and the others
 * pass a folder to the system's opener. Lookup and opening failures both reach the page as error
 * replies.
 */
#include "app/app_commands.h"

#include "app/dispatcher.h"
#include "app/paths.h"
#include "platform/opener.h"

namespace tv::app {

namespace {

// Takes the lookup result unchecked, so callers can pass a folder function's result straight in.
// Success is a JSON null.
Reply open_folder(const AppResult<std::filesystem::path>& folder) {
  if (!folder) return fail(folder.error().display());
  if (auto opened = platform::open_with_system(folder->string()); !opened) {
    return fail("Failed to open directory: " + opened.error());
  }
  return Json(nullptr);
}

Reply get_app_paths(Call&) {
  auto config = config_directory();
  if (!config) return fail(config.error().display());
  auto data = app_data_dir();
  if (!data) return fail(data.error().display());
  // Json keeps keys sorted, which is also the order the page expects.
  return Json{{"configDir", path_text(*config)},
              {"dataDir", path_text(*data)},
              {"mihomoConfigDir", path_text(*data / "mihomo")}};
}

Reply open_cache_dir(Call&) {
  auto data = app_data_dir();
  // Replaces the detailed lookup error with a fixed text; the folder opened is the data directory
  // itself.
  if (!data) return fail("Cannot get app data dir");
  return open_folder(data);
}

}  // namespace

void register_app_commands(Dispatcher& dispatcher) {
  dispatcher.add_on_caller("get_app_paths", get_app_paths);
  dispatcher.add("open_config_dir", [](Call&) { return open_folder(config_directory()); });
  dispatcher.add("open_log_dir", [](Call&) { return open_folder(log_directory()); });
  dispatcher.add("open_cache_dir", open_cache_dir);
}

}  // namespace tv::app
