/*
 * Creates, reads and applies the user's DNS override file. The default configuration calls the
 * three steps in that order, so a first run reads back the template it has just written. The
 * template takes its lists from the same defaults as the built-in DNS block: a change there
 * reaches newly created files, while an existing file keeps the lists it was written with.
 */
#include "config/dns_override.h"


#include "app/logging.h"
#include "app/paths.h"
#include "config/core_config_files.h"
#include "utils/files.h"
#include "utils/utf8.h"
#include "utils/yaml.h"

namespace tv::config {
namespace {

constexpr std::string_view kLogTarget = "tessavorn::config::dns_override";
constexpr std::string_view kFileName = "dns_config.yaml";

Result<std::filesystem::path, app::AppError> override_path() {
  auto dir = app::app_data_dir();
  if (!dir) return fail(std::move(dir).error());
  return *dir / kFileName;
}

}  // namespace

std::string write_yaml_list(const std::vector<std::string>& items, int indent) {
  std::string out;
  for (const auto& item : items) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += "- ";
    // An unquoted leading '*' would make YAML read the item as an alias, so *.lan is written as
    // '*.lan'. Other items go out unchanged and must already be valid plain YAML scalars.
    out += item.starts_with('*') ? "'" + item + "'" : item;
    out += '\n';
  }
  return out;
}

std::string dns_override_template() {
  std::string t =
      "# Quorvane DNS Override Configuration\n"
      "# 该文件用于覆写 Mihomo 的 DNS 配置\n"
      "# 当 ENABLE_DNS_OVERRIDE 启用时自动应用\n"
      "\n"
      "dns:\n"
      "  enable: true\n"
      "  listen: 0.0.0.0:1053\n"
      "  ipv6: true\n"
      "  enhanced-mode: fake-ip\n"
      "  fake-ip-range: 198.18.0.1/16\n"
      "  fake-ip-filter:\n";
  t += write_yaml_list(dns_defaults::fake_ip_filter(), 4);
  t += "  default-nameserver:\n";
  t += write_yaml_list(dns_defaults::default_nameservers(), 4);
  t += "  nameserver:\n";
  t += write_yaml_list(dns_defaults::nameservers(), 4);
  t += "  fallback:\n";
  t += write_yaml_list(dns_defaults::fallbacks(), 4);
  t +=
      "  fallback-filter:\n"
      "    geoip: true\n"
      "    geoip-code: CN\n"
      "    ipcidr:\n"
      "      - 240.0.0.0/4\n"
      "    domain:\n";
  // Six spaces, because this list sits one level deeper, under fallback-filter; the lists directly
  // under dns take four.
  t += write_yaml_list(dns_defaults::fallback_domains(), 6);
  // The hosts example is commented out, so the template reads back with no hosts at all.
  t +=
      "\n"
      "# hosts 覆盖 (可选)\n"
      "# hosts:\n"
      "#   'example.com': 127.0.0.1\n";
  return t;
}

Result<DnsOverrideConfig> read_dns_override(std::string_view text) {
  auto record = yaml::read_text<DnsOverrideConfig>(text);
  if (!record) return fail(std::move(record).error().message);
  return std::move(record).value();
}

Result<std::filesystem::path, app::AppError> ensure_dns_override_file() {
  auto path = override_path();
  if (!path) return path;
  // Returning here is what preserves the user's edits: the template is never written over an
  // existing entry.
  if (entry_exists(*path)) return path;
  if (auto made = ensure_dir(path->parent_path(), 0700); !made) {
    return fail(app::AppError::runtime("Failed to create DNS config directory: " + made.error().message));
  }
  if (auto written = write_file_atomic(*path, dns_override_template(), 0600); !written) {
    return fail(app::AppError::runtime("Failed to write default DNS config: " + written.error().message));
  }
  TV_LOG_INFO(kLogTarget, "Created default DNS config at " + quoted_path(*path));
  return path;
}

Result<std::optional<DnsOverrideConfig>, app::AppError> load_dns_override() {
  auto path = override_path();
  if (!path) return fail(std::move(path).error());
  // An empty optional, not an error, so a caller can tell an absent file from one that cannot be
  // read or parsed.
  if (!entry_exists(*path)) return std::optional<DnsOverrideConfig>();
  auto text = read_file(*path);
  if (!text) return fail(app::AppError::runtime("Failed to read DNS config: " + text.error().message));
  if (auto valid = utf8::validate(*text); !valid) {
    return fail(app::AppError::runtime("Failed to read DNS config: " + valid.error()));
  }
  auto record = read_dns_override(*text);
  if (!record) return fail(app::AppError::runtime("Failed to parse DNS config: " + record.error()));
  return std::optional<DnsOverrideConfig>(std::move(record).value());
}

void apply_dns_override(MihomoConfig& config, const DnsOverrideConfig& override_config) {
  // A file without a dns block changes nothing and logs nothing.
  if (!override_config.dns) return;
  // Assigned whole, not merged: a field the file leaves out is not filled in from the block that
  // was there before.
  config.dns = *override_config.dns;
  TV_LOG_INFO(kLogTarget, "Applied DNS override configuration");
}

}  // namespace tv::config
