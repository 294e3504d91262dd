/*
 * Converts between settings records and YAML text. Writing builds a node tree from the member
 * tables and emits it. Reading parses the text, accepts at most one document, refuses lists where
 * a record belongs, and only then lets the record reader fill the settings. Values are not
 * validated here; SettingsManager does that after reading.
 */
#include "config/settings_yaml.h"

#include <optional>
#include <tuple>

#include "utils/yaml.h"
#include "utils/yaml_emitter.h"

namespace tv::config {
namespace {

template <class T>
yaml::Node to_node(const T& value) {
  if constexpr (json::detail::has_record<T>::value) {
    yaml::Node mapping = yaml::Node::mapping();
    // Members are inserted in table order, since the comma fold runs left to right.
    std::apply([&](const auto&... f) { (mapping.insert(f.key, to_node(value.*(f.member))), ...); },
               json_record(json::RecordTag<T>{}).fields);
    return mapping;
  } else if constexpr (json::detail::is_optional<T>::value) {
    return value ? to_node(*value) : yaml::Node::null();
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool needs its branch ahead of the number branches: it is an unsigned type to the compiler
    // and would otherwise be written as a number.
    return yaml::Node::boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return yaml::Node::string(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::vector<yaml::Node> items;
    items.reserve(value.size());
    for (const auto& text : value) items.push_back(yaml::Node::string(text));
    return yaml::Node::sequence(std::move(items));
  } else if constexpr (std::is_signed_v<T>) {
    return yaml::Node::integer(value);
  } else {
    return yaml::Node::unsigned_integer(value);
  }
}

std::string sequence_error(std::string_view path, const yaml::Node& node, std::string_view record) {
  std::string message;
  if (!path.empty()) message.append(path).append(": ");
  message.append("invalid type: sequence, expected struct ").append(record);
  return message + " at line " + std::to_string(node.mark().line) + " column " + std::to_string(node.mark().column);
}

// The record reader also takes a record from a list of its members; settings.yaml only holds mappings.
std::optional<std::string> sequence_in_place_of_record(const yaml::Node& root) {
  if (root.is_sequence()) return sequence_error("", root, "UserSettings");
  // A null or other scalar root is left for the record reader to judge.
  if (!root.is_mapping()) return std::nullopt;
  for (const char* section : kSettingsSections) {
    const yaml::Node* node = root.find(section);
    if (node == nullptr) continue;
    // The last case takes every name not matched before it, so a new section needs its own case or
    // its errors would name GeneralSettings.
    const std::string name = section == std::string_view("ui")    ? "UiSettings"
                             : section == std::string_view("tun") ? "TunSettings"
                             : section == std::string_view("proxy") ? "ProxySettings"
                                                                    : "GeneralSettings";
    // With several wrong sections, the first in the order of kSettingsSections is reported, not
    // the first in the text.
    if (node->is_sequence()) return sequence_error(section, *node, name);
  }
  // window_state is a record one level further down, which the loop over the sections does not
  // reach.
  if (const yaml::Node* ui = root.find("ui"); ui != nullptr && ui->is_mapping()) {
    const yaml::Node* window = ui->find("window_state");
    if (window != nullptr && window->is_sequence()) return sequence_error("ui.window_state", *window, "WindowState");
  }
  return std::nullopt;
}

}  // namespace

Result<UserSettings> read_user_settings_yaml(std::string_view text) {
  yaml::Limits limits;
  limits.unique_keys = false;  // the record reader names a repeated field itself
  auto documents = yaml::parse_stream(text, limits);
  if (!documents) return fail(std::move(documents.error().message));
  if (documents->size() > 1) return fail("deserializing from YAML containing more than one document is not supported");
  // With no document in the text there is no front() to take, so an empty plain scalar stands as
  // the root.
  const yaml::Node root = documents->empty() ? yaml::resolve_plain("") : std::move(documents->front());
  // This has to come before read_as, which would accept such a list as a record given by position.
  if (auto wrong = sequence_in_place_of_record(root)) return fail(std::move(*wrong));
  auto settings = yaml::read_as<UserSettings>(root);
  if (!settings) return fail(std::move(settings.error().message));
  return std::move(settings).value();
}

Result<std::string> write_user_settings_yaml(const UserSettings& settings) { return yaml::emit(to_node(settings)); }

}  // namespace tv::config
