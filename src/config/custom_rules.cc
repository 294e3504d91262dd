/*
 * Keeps the user's rule lines in one JSON file of the app data folder. Loading reads the file,
 * checks its encoding and decodes it into a record; storing encodes the record first and only then
 * touches the file. No state is held between calls, so each load goes back to the disk. Failures
 * come back as text, with a prefix that tells reading, parsing, serializing, saving and deleting
 * apart.
 */
#include "config/custom_rules.h"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "config/core_config_files.h"
#include "utils/files.h"
#include "utils/json_reader.h"
#include "utils/utf8.h"

namespace tv::config {
namespace {

Result<std::filesystem::path> data_file(std::string_view name) {
  auto dir = app::app_data_dir();
  if (!dir) return fail(dir.error().display());
  return *dir / name;
}

// Starts from an explicit array, so an empty list is written as [] and not as null.
nlohmann::ordered_json list_json(const std::vector<std::string>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

Result<std::filesystem::path> custom_rules_path() { return data_file("custom_rules.json"); }
Result<std::filesystem::path> runtime_config_path() { return data_file("runtime.yaml"); }

Result<std::string> write_custom_rules_json(const CustomRules& rules) {
  // An ordered object keeps the keys as inserted; the library's plain object would sort them to
  // append, delete, prepend.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["prepend"] = list_json(rules.prepend);
  out["append"] = list_json(rules.append);
  out["delete"] = list_json(rules.delete_);
  try {
    return out.dump(2);
  } catch (const nlohmann::json::exception& e) {  // a text that is not UTF-8
    return fail(std::string(e.what()));
  }
}

Result<CustomRules> read_custom_rules_json(std::string_view text) { return json::read_text<CustomRules>(text); }

Result<CustomRules> load_custom_rules() {
  auto path = custom_rules_path();
  if (!path) return fail(std::move(path).error());
  if (!entry_exists(*path)) return CustomRules{};
  auto text = read_file(*path);
  if (!text) return fail("Failed to read custom rules: " + text.error().message);
  // Checked before parsing, so stray bytes are reported as a read failure and not as a JSON error.
  if (auto valid = utf8::validate(*text); !valid) return fail("Failed to read custom rules: " + valid.error());
  auto rules = read_custom_rules_json(*text);
  if (!rules) return fail("Failed to parse custom rules: " + rules.error());
  return std::move(rules).value();
}

Status store_custom_rules(const CustomRules& rules) {
  auto path = custom_rules_path();
  if (!path) return fail(std::move(path).error());
  auto text = write_custom_rules_json(rules);
  if (!text) return fail("Failed to serialize custom rules: " + text.error());
  // Written beside the old file and renamed over it, so a failed save keeps the previous rules.
  if (auto written = write_file_atomic(*path, *text, 0600); !written) {
    return fail("Failed to save custom rules: " + written.error().message);
  }
  return {};
}

Status delete_custom_rules() {
  auto path = custom_rules_path();
  if (!path) return fail(std::move(path).error());
  // Asked first, so deleting twice in a row succeeds both times.
  if (!entry_exists(*path)) return {};
  if (::unlink(path->c_str()) != 0) return fail("Failed to delete custom rules: " + os_error_text(errno));
  return {};
}

}  // namespace tv::config
