// The YAML form of the settings kept in settings.yaml.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "utils/result.h"

namespace tv::config {

// The top-level keys of settings.yaml, one per section of UserSettings.
inline constexpr std::array<const char*, 4> kSettingsSections = {"general", "proxy", "tun", "ui"};

// Reads a settings document: missing members take their defaults, unknown keys are skipped, a duplicate
// key, a value of the wrong type or out of range fails with the YAML reader's text (position included).
// Does not validate.
Result<UserSettings> read_user_settings_yaml(std::string_view text);

// Every field, defaults included, in the record's order; reads back as an equal record.
Result<std::string> write_user_settings_yaml(const UserSettings& settings);

}  // namespace tv::config
