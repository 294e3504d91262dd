/*
 * Serves the page's reads and writes of the user settings record, with the settings manager doing
 * the file work. Writes take one of two paths: store() replaces the whole record, while modify()
 * loads it, changes it and stores it under one lock. Handlers pass failures on as error replies
 * and answer with either null or the record that was stored. Window state is part of the same
 * record, so its commands use the same machinery.
 */
#include "commands/settings_commands.h"

#include "app/dispatcher.h"
#include "config/settings_json.h"
#include "config/settings_manager.h"
#include "config/settings_notices.h"
#include "config/settings_patch.h"

namespace tv::commands {
namespace {

using app::Call;
using app::Json;
using app::Reply;
using config::UserSettings;

// Parsed as ordered JSON so the reply keeps the record's key order.
app::ReplyJson settings_reply(const UserSettings& settings) {
  return app::ReplyJson::parse(config::write_user_settings(settings));
}

// Stores a whole record through a fresh manager; the reply is built from the stored record.
Result<UserSettings> store(const UserSettings& settings) {
  auto manager = config::settings_manager();
  if (!manager) return fail(std::move(manager).error());
  // The manager's own errors are AppError values and are turned into text here, whereas the error
  // from opening it is passed on unchanged.
  if (auto stored = manager->store_user_settings(settings); !stored) return fail(stored.error().display());
  return settings;
}

// Loads the stored record, changes it and stores it, with no other settings work in between.
Result<UserSettings> modify(const std::function<Result<void, app::AppError>(UserSettings&)>& change) {
  // Held until the function returns, so it covers load, change and store. Without it two patches
  // could load the same record, and the later store would drop the earlier change.
  auto lock = config::lock_settings_files();
  auto manager = config::settings_manager();
  if (!manager) return fail(std::move(manager).error());
  auto loaded = manager->load_user_settings();
  if (!loaded) return fail(loaded.error().display());
  UserSettings settings = std::move(loaded).value();
  // A change that reports an error returns before the store below, so a half-changed record is
  // never written.
  if (auto changed = change(settings); !changed) return fail(changed.error().display());
  if (auto stored = manager->store_user_settings(settings); !stored) return fail(stored.error().display());
  return settings;
}

Reply get_settings(Call&) {
  auto settings = config::load_settings();
  if (!settings) return fail(std::move(settings).error());
  return settings_reply(*settings);
}

Reply save_settings(Call& call) {
  auto settings = call.args.required<UserSettings>("settings");
  auto stored = store(settings);
  if (!stored) return fail(std::move(stored).error());
  // The caller already holds the full record it sent, so it gets null; patching, resetting and
  // importing return the resulting settings.
  return Json(nullptr);
}

Reply patch_settings(Call& call) {
  auto patch = call.args.required<config::SettingsPatch>("patch");
  auto patched = modify([&](UserSettings& settings) {
    // The patch is applied first and the merged record is validated, not the patch alone. A
    // validation error goes back through modify(), which then stores nothing.
    config::apply_settings_patch(settings, patch);
    return config::validate_user_settings(settings);
  });
  if (!patched) return fail(std::move(patched).error());
  return settings_reply(*patched);
}

Reply reset_settings(Call&) {
  // Replaces the whole record, window state included, and not just the fields that differ from the
  // defaults.
  auto stored = store(config::default_user_settings());
  if (!stored) return fail(std::move(stored).error());
  return settings_reply(*stored);
}

Reply export_settings(Call&) {
  auto manager = config::settings_manager();
  if (!manager) return fail(std::move(manager).error());
  auto loaded = manager->load_user_settings();
  if (!loaded) return fail(loaded.error().display());
  // The reply is one JSON string holding the formatted text, not an object; import_settings takes
  // such text in its json argument.
  return Json(config::write_user_settings_pretty(*loaded));
}

Reply import_settings(Call& call) {
  auto text = call.args.required<std::string>("json");
  auto settings = config::read_user_settings_text(text);
  // Returns before anything is stored, so unreadable text leaves the current settings in place.
  // The prefix tells a parse error from a failed store.
  if (!settings) return fail("Failed to parse settings: " + settings.error());
  auto stored = store(*settings);
  if (!stored) return fail(std::move(stored).error());
  return settings_reply(*stored);
}

Reply get_window_state(Call&) {
  auto manager = config::settings_manager();
  if (!manager) return fail(std::move(manager).error());
  auto loaded = manager->load_user_settings();
  if (!loaded) return fail(loaded.error().display());
  return app::ReplyJson::parse(config::write_window_state(loaded->ui.window_state));
}

Reply save_window_state(Call& call) {
  auto state = call.args.required<config::WindowState>("state");
  auto saved = modify([&](UserSettings& settings) -> Result<void, app::AppError> {
    // Going through modify() keeps the other settings as stored. This change cannot fail by
    // itself, so only loading or storing can produce an error.
    settings.ui.window_state = state;
    return {};
  });
  if (!saved) return fail(std::move(saved).error());
  return Json(nullptr);
}

// What loading found wrong with settings.yaml during this run; the page shows each once.
Reply get_settings_notices(Call&) {
  // A load now finds a file broken since the last one, before the page is told there is nothing.
  if (auto manager = config::settings_manager()) (void)manager->load_user_settings();
  // Sent whether or not the load above succeeded, since its result is ignored and no error is
  // reported from it.
  return config::settings_notices();
}

}  // namespace

void register_settings_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("get_settings", get_settings);
  dispatcher.add("save_settings", save_settings);
  dispatcher.add("patch_settings", patch_settings);
  dispatcher.add("reset_settings", reset_settings);
  dispatcher.add("export_settings", export_settings);
  dispatcher.add("import_settings", import_settings);
  dispatcher.add("get_window_state", get_window_state);
  dispatcher.add("save_window_state", save_window_state);
  dispatcher.add("get_settings_notices", get_settings_notices);
}

}  // namespace tv::commands
