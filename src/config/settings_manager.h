// Owner of settings.yaml and settings.yaml.bak: loading with the backup and default fallbacks, storing with
// validation and a backup copy. One manager per caller; one process-wide lock orders the file work.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "app/errors.h"
#include "config/settings.h"
#include "utils/result.h"

namespace tv::config {

template <class T>
using AppResult = Result<T, app::AppError>;

// Held across a load -> modify -> store so that two commands never interleave their file work.
// Loads and stores take it themselves as well; it may be taken again on the same thread.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_settings_files();

class SettingsManager {
 public:
  // A manager for the settings files in `directory`, holding the defaults in memory.
  explicit SettingsManager(const std::filesystem::path& directory);

  const std::filesystem::path& settings_path() const { return settings_path_; }
  const std::filesystem::path& backup_path() const { return backup_path_; }
  // The record this manager last loaded or stored (the defaults before that).
  const UserSettings& settings() const { return settings_; }

  // settings.yaml, else settings.yaml.bak (written back over settings.yaml), else the defaults (written).
  // A settings.yaml that cannot be used (unreadable, broken, or holding no settings: no document, or none of
  // the sections) is first kept beside it as settings.yaml.broken-<UTC time>; when it cannot be kept nothing is
  // written over it. The page hears of each through the settings notices. Fails only when the defaults cannot
  // be written.
  AppResult<UserSettings> load_user_settings();
  // Validates, copies settings.yaml to the backup, writes settings.yaml.
  AppResult<void> store_user_settings(const UserSettings& settings);

  // One file, read, parsed and validated.
  AppResult<UserSettings> read_settings_file(const std::filesystem::path& path) const;
  // Writes settings.yaml whole (a temporary file renamed over it), creating the folder.
  AppResult<void> write_settings_file(const UserSettings& settings) const;

 private:
  // The defaults in memory, and in settings.yaml when `write`.
  AppResult<UserSettings> load_defaults(bool write);

  std::filesystem::path settings_path_;
  std::filesystem::path backup_path_;
  UserSettings settings_;
};

// A manager in the configuration directory, or that directory's error.
AppResult<SettingsManager> new_settings_manager();
// The same with the error as its display text, as commands answer it.
Result<SettingsManager> settings_manager();
// The stored settings through a fresh manager, or a failure text.
Result<UserSettings> load_settings();

}  // namespace tv::config
