// The user's own rule lines (custom_rules.json): lines put before the subscription's rules, lines put
// before its first MATCH rule, and texts that drop subscription rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::config {

struct CustomRules {
  std::vector<std::string> prepend;
  std::vector<std::string> append;
  std::vector<std::string> delete_;  // key "delete"
  bool operator==(const CustomRules&) const = default;
};

inline auto json_record(json::RecordTag<CustomRules>) {
  using json::field;
  return json::record<CustomRules>("CustomRules", field("prepend", &CustomRules::prepend),
                                   field("append", &CustomRules::append),
                                   field("delete", &CustomRules::delete_).or_default());
}

// <app data>/custom_rules.json and <app data>/runtime.yaml, or the data folder's display text.
Result<std::filesystem::path> custom_rules_path();
Result<std::filesystem::path> runtime_config_path();

// The file's form: pretty JSON, keys prepend, append, delete, no final line feed.
Result<std::string> write_custom_rules_json(const CustomRules& rules);
// Reads that form (or the three lists as an array); "delete" may be left out.
Result<CustomRules> read_custom_rules_json(std::string_view text);

// The stored rules; an absent file is the empty record.
Result<CustomRules> load_custom_rules();
// Replaces the file whole (atomically, mode 0600); the folder is not created.
Status store_custom_rules(const CustomRules& rules);
// Deletes the file; no file is no failure.
Status delete_custom_rules();

}  // namespace tv::config
