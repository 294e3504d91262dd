// The JSON form of the settings that the page exchanges: writers in the record's key order and readers of
// an already parsed value (command arguments) or of a JSON text (import), with the reader's messages.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "utils/result.h"

namespace tv::config {

// The record as a JSON value with every member, in the order of the field tables.
nlohmann::ordered_json user_settings_json(const UserSettings& settings);
nlohmann::ordered_json window_state_json(const WindowState& state);

// Compact text, no whitespace: the reply form of get_settings and friends.
std::string write_user_settings(const UserSettings& settings);
std::string write_window_state(const WindowState& state);
// Two-space indented text without a final line break: the export form.
std::string write_user_settings_pretty(const UserSettings& settings);

// Value form: members of an object in ascending key order, arrays positional, absent members defaulted,
// messages without a position. Nothing is validated.
Result<UserSettings> read_user_settings_value(const nlohmann::json& value);
Result<WindowState> read_window_state(const nlohmann::json& value);

// Text form: the same rules on the text itself; duplicate keys and trailing characters fail, and every
// message ends in " at line L column C".
Result<UserSettings> read_user_settings_text(std::string_view text);

}  // namespace tv::config
