// The proxy core's configuration as records (MihomoConfig with its TUN, DNS, group and provider blocks),
// their YAML writers, the default DNS block and its TUN-mode completion.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_value.h"
#include "utils/result.h"
#include "utils/yaml.h"

namespace tv::config {

struct TunConfig {
  bool enable = false;
  std::string stack;
  std::optional<std::string> device;
  bool auto_route = false;
  bool strict_route = false;
  bool auto_detect_interface = false;
  std::vector<std::string> dns_hijack;
  std::optional<std::uint32_t> mtu;
  bool operator==(const TunConfig&) const = default;
};

struct FallbackFilter {
  std::optional<bool> geoip;
  std::optional<std::string> geoip_code;
  std::optional<std::vector<std::string>> ipcidr;
  std::optional<std::vector<std::string>> domain;
  bool operator==(const FallbackFilter&) const = default;
};

struct DnsConfig {
  bool enable = false;
  std::optional<std::string> listen;
  std::optional<bool> ipv6;
  std::optional<std::string> enhanced_mode;
  std::optional<std::string> fake_ip_range;
  std::optional<std::vector<std::string>> default_nameserver;
  std::optional<std::vector<std::string>> nameserver;
  std::optional<std::vector<std::string>> fallback;
  std::optional<std::vector<std::string>> fake_ip_filter;
  std::optional<FallbackFilter> fallback_filter;
  bool operator==(const DnsConfig&) const = default;
};

struct ProxyGroup {
  std::string name;
  std::string type;
  std::optional<std::vector<std::string>> proxies;
  std::optional<std::string> url;
  std::optional<std::uint32_t> interval;
  std::optional<std::uint32_t> tolerance;
  std::optional<std::vector<std::string>> use;
  std::optional<std::string> icon;
  bool operator==(const ProxyGroup&) const = default;
};

struct RuleProvider {
  std::string type;
  std::string behavior;
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::uint32_t> interval;
  bool operator==(const RuleProvider&) const = default;
};

struct HealthCheck {
  bool enable = false;
  std::string url;
  std::uint32_t interval = 0;
  bool operator==(const HealthCheck&) const = default;
};

struct ProxyProvider {
  std::string type;
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::uint32_t> interval;
  std::optional<HealthCheck> health_check;
  bool operator==(const ProxyProvider&) const = default;
};

struct MihomoConfig {
  std::uint16_t mixed_port = 7890;
  bool allow_lan = false;
  bool ipv6 = true;
  bool unified_delay = true;
  std::string mode = "rule";
  std::string log_level = "info";
  std::string external_controller = "127.0.0.1:9090";
  std::optional<std::string> secret;
  std::optional<TunConfig> tun;
  std::optional<DnsConfig> dns;
  std::optional<std::vector<yaml::Node>> proxies;
  std::optional<std::vector<ProxyGroup>> proxy_groups;
  std::optional<std::vector<std::string>> rules;
  std::optional<std::map<std::string, RuleProvider>> rule_providers;
  std::optional<std::map<std::string, ProxyProvider>> proxy_providers;
};

// The DNS defaults shared by the default configuration, the override template and runtime.yaml.
namespace dns_defaults {
inline constexpr const char* kListen = "0.0.0.0:1053";
// The same port while LAN access is off: nothing outside this machine asks the core's DNS.
inline constexpr const char* kLoopbackListen = "127.0.0.1:1053";
inline constexpr const char* kFakeIpRange = "198.18.0.1/16";
// Two resolvers of mainland China, then one international.
std::vector<std::string> default_nameservers();
// DNS-over-HTTPS resolvers of mainland China.
std::vector<std::string> nameservers();
// International DNS-over-HTTPS resolvers; the first is addressed by its IPv4 address.
std::vector<std::string> fallbacks();
// The 18 name patterns that never get a fake address.
std::vector<std::string> fake_ip_filter();
std::vector<std::string> fallback_domains();
// The resolvers the core uses for proxy server names: the international plain resolver, the first
// fallback's address, then the two mainland ones.
std::vector<std::string> proxy_server_nameservers();
}  // namespace dns_defaults

// A listening address ("host:port", "[v6]:port", ":port") as the same port on loopback; empty when it
// names no port.
std::string loopback_listen(std::string_view address);

DnsConfig default_dns_config();

// Completes the DNS block for TUN mode: fake-ip, the given IPv6 flag, and the time/connectivity patterns.
void apply_tun_dns_defaults(MihomoConfig& config, bool ipv6);

// The YAML text of the whole configuration (block style, keys in record order, absent fields left out).
Result<std::string> write_core_config(const MihomoConfig& config);

// Block writers: each adds its key to `out` (a mapping) with the block as value.
void write_core_secret(yaml::Node& out, const std::string& secret);
void write_tun_block(yaml::Node& out, const TunConfig& tun);
void write_dns_block(yaml::Node& out, const DnsConfig& dns);
void write_proxies_entry(yaml::Node& out, const std::vector<yaml::Node>& proxies);
void write_proxy_groups(yaml::Node& out, const std::vector<ProxyGroup>& groups);
void write_rule_providers(yaml::Node& out, const std::map<std::string, RuleProvider>& providers);
void write_proxy_providers(yaml::Node& out, const std::map<std::string, ProxyProvider>& providers);

// A list of texts as a YAML sequence.
yaml::Node string_list(const std::vector<std::string>& items);

// Record readers (the DNS override file reads DnsConfig and FallbackFilter through these).
inline auto json_record(json::RecordTag<FallbackFilter>) {
  using json::field;
  return json::record<FallbackFilter>("FallbackFilter", field("geoip", &FallbackFilter::geoip),
                                      field("geoip-code", &FallbackFilter::geoip_code),
                                      field("ipcidr", &FallbackFilter::ipcidr),
                                      field("domain", &FallbackFilter::domain));
}

inline auto json_record(json::RecordTag<DnsConfig>) {
  using json::field;
  return json::record<DnsConfig>(
      "DnsConfig", field("enable", &DnsConfig::enable), field("listen", &DnsConfig::listen),
      field("ipv6", &DnsConfig::ipv6), field("enhanced-mode", &DnsConfig::enhanced_mode),
      field("fake-ip-range", &DnsConfig::fake_ip_range), field("default-nameserver", &DnsConfig::default_nameserver),
      field("nameserver", &DnsConfig::nameserver), field("fallback", &DnsConfig::fallback),
      field("fake-ip-filter", &DnsConfig::fake_ip_filter), field("fallback-filter", &DnsConfig::fallback_filter));
}

}  // namespace tv::config
