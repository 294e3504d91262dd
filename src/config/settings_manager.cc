#include "config/settings_manager.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include "app/logging.h"
#include "app/paths.h"
#include "config/settings_notices.h"
#include "config/settings_yaml.h"
#include "utils/files.h"
#include "utils/utf8.h"
#include "utils/yaml.h"

namespace tv::config {
namespace {

constexpr const char* kTarget = "tessavorn::config::settings";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

// "Exists" as the fallbacks mean it: the file's metadata can be read.
bool metadata_readable(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

// A failed copy is no failure of the store.
void copy_to_backup(const std::filesystem::path& from, const std::filesystem::path& to) {
  (void)copy_file_atomic(from, to, kFileMode);
}

// "settings.yaml.broken-20261219T154700Z": where a settings file that cannot be used is kept.
std::filesystem::path broken_path(const std::filesystem::path& file, std::time_t now, int attempt) {
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string name = file.filename().string() + ".broken-" + stamp;
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return file.parent_path() / name;
}

// The user's own text, kept beside the file before anything is written over it; none when it cannot be.
// A text already kept this run is not kept twice.
std::optional<std::filesystem::path> keep_beside(const std::filesystem::path& file, const std::string& text) {
  static std::mutex mutex;
  static std::optional<std::pair<std::string, std::filesystem::path>> last;
  std::lock_guard lock(mutex);
  if (last && last->first == text && metadata_readable(last->second)) return last->second;
  const std::time_t now = std::time(nullptr);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const auto kept = broken_path(file, now, attempt);
    auto written = write_file_new(kept, text, kFileMode);
    if (written) {
      last.emplace(text, kept);
      return kept;
    }
    if (written.error().code != EEXIST) {
      TV_LOG_WARN(kTarget, "Failed to keep the unreadable settings file: " + written.error().message);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A file with no document in it (empty, blanks, comments only), or one whose document names none of the
// sections (a null, or a mapping of other keys only), holds no settings: read as it is it would give the
// defaults, though the backup may hold the user's.
bool holds_no_settings(const std::string& text) {
  auto documents = yaml::parse_stream(text);
  if (!documents || documents->size() > 1) return false;
  if (documents->empty()) return true;
  const yaml::Node& root = documents->front();
  if (root.is_mapping()) {
    return std::none_of(kSettingsSections.begin(), kSettingsSections.end(),
                        [&](const char* section) { return root.find(section) != nullptr; });
  }
  return root.is_null();
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_settings_files() {
  static std::recursive_mutex mutex;
  return std::unique_lock(mutex);
}

SettingsManager::SettingsManager(const std::filesystem::path& directory)
    : settings_path_(directory / "settings.yaml"),
      backup_path_(directory / "settings.yaml.bak"),
      settings_(default_user_settings()) {}

AppResult<UserSettings> SettingsManager::read_settings_file(const std::filesystem::path& path) const {
  auto bytes = read_file(path);
  if (!bytes) return fail(app::AppError::config_not_found(path.string() + ": " + bytes.error().message));
  if (auto text = utf8::validate(*bytes); !text)
    return fail(app::AppError::config_not_found(path.string() + ": " + text.error()));
  auto parsed = read_user_settings_yaml(*bytes);
  if (!parsed) return fail(app::AppError::config_invalid(parsed.error()));
  if (auto valid = validate_user_settings(*parsed); !valid) return fail(std::move(valid).error());
  return std::move(parsed).value();
}

AppResult<void> SettingsManager::write_settings_file(const UserSettings& settings) const {
  if (auto made = ensure_dir(settings_path_.parent_path(), kDirMode); !made)
    return fail(app::AppError::runtime("Failed to create config directory: " + made.error().message));
  auto text = write_user_settings_yaml(settings);
  if (!text) return fail(app::AppError::runtime("Failed to serialize settings: " + text.error()));
  if (auto written = write_file_atomic(settings_path_, *text, kFileMode); !written)
    return fail(app::AppError::runtime("Failed to write settings file: " + written.error().message));
  return {};
}

AppResult<UserSettings> SettingsManager::load_user_settings() {
  auto lock = lock_settings_files();
  remove_stale_temporaries_once(settings_path_);
  remove_stale_temporaries_once(backup_path_);
  if (!metadata_readable(settings_path_)) return load_defaults(true);

  // A file that holds no settings (empty, comments only, or no section named) counts as unreadable, so the
  // backup is used.
  auto text = read_file(settings_path_);
  std::string reason;
  if (text && holds_no_settings(*text)) {
    reason = app::AppError::config_invalid(settings_path_.string() + " holds no settings").display();
  } else {
    auto main = read_settings_file(settings_path_);
    if (main) {
      settings_ = *main;
      return main;
    }
    reason = main.error().display();
  }
  TV_LOG_WARN(kTarget, "Failed to load settings from main file: " + reason);

  // The user's own text is kept beside it before anything is written over it; when it cannot be kept,
  // nothing is. An empty file holds nothing to keep.
  SettingsNotice notice{SettingsNotice::Outcome::Defaults, app::path_text(settings_path_), std::nullopt, reason};
  bool may_write = text && text->empty();
  if (!may_write && text) {
    if (auto kept = keep_beside(settings_path_, *text)) {
      notice.kept = app::path_text(*kept);
      may_write = true;
    }
  }
  if (metadata_readable(backup_path_)) {
    auto backup = read_settings_file(backup_path_);
    if (backup) {
      TV_LOG_INFO(kTarget, "Loaded settings from backup file");
      settings_ = *backup;
      if (may_write) (void)write_settings_file(*backup);
      notice.outcome = may_write ? SettingsNotice::Outcome::FromBackup : SettingsNotice::Outcome::LeftAsItWas;
      post_settings_notice(notice);
      return backup;
    }
    TV_LOG_WARN(kTarget, "Failed to load settings from backup: " + backup.error().display());
  }
  // Nothing of the user's is lost when an empty file without a backup is given the defaults.
  if (!(text && text->empty())) {
    notice.outcome = may_write ? SettingsNotice::Outcome::Defaults : SettingsNotice::Outcome::LeftAsItWas;
    post_settings_notice(notice);
  }
  return load_defaults(may_write);
}

AppResult<UserSettings> SettingsManager::load_defaults(bool write) {
  UserSettings defaults = default_user_settings();
  settings_ = defaults;
  if (!write) return defaults;
  if (auto written = write_settings_file(defaults); !written) return fail(std::move(written).error());
  return defaults;
}

AppResult<void> SettingsManager::store_user_settings(const UserSettings& settings) {
  if (auto valid = validate_user_settings(settings); !valid) return valid;
  auto lock = lock_settings_files();
  if (metadata_readable(settings_path_)) copy_to_backup(settings_path_, backup_path_);
  if (auto written = write_settings_file(settings); !written) return written;
  settings_ = settings;
  TV_LOG_INFO(kTarget, "Settings saved successfully");
  return {};
}

AppResult<SettingsManager> new_settings_manager() {
  auto directory = app::config_directory();
  if (!directory) return fail(std::move(directory).error());
  return SettingsManager(*directory);
}

Result<SettingsManager> settings_manager() {
  auto manager = new_settings_manager();
  if (!manager) return fail(manager.error().display());
  return std::move(manager).value();
}

Result<UserSettings> load_settings() {
  auto manager = settings_manager();
  if (!manager) return fail(std::move(manager).error());
  auto loaded = manager->load_user_settings();
  if (!loaded) return fail(loaded.error().display());
  return std::move(loaded).value();
}

}  // namespace tv::config
