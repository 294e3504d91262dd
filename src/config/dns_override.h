// dns_config.yaml: the user-editable file whose DNS block replaces the default configuration's, with the
// template it starts from.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "config/core_config.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::config {

struct DnsOverrideConfig {
  std::optional<DnsConfig> dns;
  std::optional<std::map<std::string, std::string>> hosts;  // read, never applied
};

inline auto json_record(json::RecordTag<DnsOverrideConfig>) {
  using json::field;
  return json::record<DnsOverrideConfig>("DnsOverrideConfig", field("dns", &DnsOverrideConfig::dns),
                                         field("hosts", &DnsOverrideConfig::hosts));
}

// One line per item: `indent` spaces, "- ", the item (single-quoted when it starts with '*').
std::string write_yaml_list(const std::vector<std::string>& items, int indent);
// The text written when the file is missing; it reads back as the default DNS block.
std::string dns_override_template();
// Reads the file's text; fails with the YAML reader's message.
Result<DnsOverrideConfig> read_dns_override(std::string_view text);

// <app data>/dns_config.yaml, written from the template when nothing exists there.
Result<std::filesystem::path, app::AppError> ensure_dns_override_file();
// The file's record; none when nothing exists at the path.
Result<std::optional<DnsOverrideConfig>, app::AppError> load_dns_override();
// Puts the record's DNS block, when it has one, in place of the configuration's whole DNS block.
void apply_dns_override(MihomoConfig& config, const DnsOverrideConfig& override_config);

}  // namespace tv::config
