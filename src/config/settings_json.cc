/*
 * Converts settings records to ordered JSON by recursing over their member tables, so a field
 * added to a table is written without a change here. The writers all pass through to_ordered and
 * differ only in how the result is dumped; the readers hand over to the shared record reader.
 */
#include "config/settings_json.h"

#include <tuple>

#include "utils/json_reader.h"

namespace tv::config {
namespace {

using Ordered = nlohmann::ordered_json;

template <class T>
Ordered to_ordered(const T& value) {
  if constexpr (json::detail::has_record<T>::value) {
    Ordered object = Ordered::object();
    // The comma fold runs left to right and ordered_json keeps insertion order, so the table order
    // becomes the key order.
    std::apply([&](const auto&... f) { ((object[std::string(f.key)] = to_ordered(value.*(f.member))), ...); },
               json_record(json::RecordTag<T>{}).fields);
    return object;
  } else if constexpr (json::detail::is_optional<T>::value) {
    // An empty optional is written as null, so its key stays in the object.
    return value ? to_ordered(*value) : Ordered(nullptr);
  } else {
    return Ordered(value);
  }
}

}  // namespace

nlohmann::ordered_json user_settings_json(const UserSettings& settings) { return to_ordered(settings); }
nlohmann::ordered_json window_state_json(const WindowState& state) { return to_ordered(state); }

std::string write_user_settings(const UserSettings& settings) { return user_settings_json(settings).dump(); }
std::string write_window_state(const WindowState& state) { return window_state_json(state).dump(); }
std::string write_user_settings_pretty(const UserSettings& settings) { return user_settings_json(settings).dump(2); }

Result<UserSettings> read_user_settings_value(const nlohmann::json& value) {
  return json::read_as<UserSettings>(value);
}
Result<WindowState> read_window_state(const nlohmann::json& value) { return json::read_as<WindowState>(value); }

Result<UserSettings> read_user_settings_text(std::string_view text) { return json::read_text<UserSettings>(text); }

}  // namespace tv::config
