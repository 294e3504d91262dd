/*
 * Builds the core's configuration as a YAML tree and emits it as text. write_core_config goes
 * through the record and hands each block to its writer, which fills a local mapping or list and
 * then puts it into the parent under one key. The put helpers choose the scalar type, and an unset
 * optional adds no key, unlike an empty list, which is written as an empty sequence.
 * apply_tun_dns_defaults changes the record, not the tree, so it must run before the configuration
 * is written for its changes to appear.
 */
#include "config/core_config.h"

#include <algorithm>

#include "app/logging.h"
#include "utils/yaml_emitter.h"

namespace tv::config {
namespace {

constexpr std::string_view kLogTarget = "tessavorn::config::core_config";

using yaml::Node;

void put(Node& out, std::string_view key, Node value) { out.insert(key, std::move(value)); }
void put_text(Node& out, std::string_view key, const std::string& text) { put(out, key, Node::string(text)); }
void put_bool(Node& out, std::string_view key, bool value) { put(out, key, Node::boolean(value)); }
void put_number(Node& out, std::string_view key, std::uint64_t value) { put(out, key, Node::unsigned_integer(value)); }

// The writer is a parameter, so one template serves texts, flags, numbers and lists. A set
// optional is written even when it holds false, zero or an empty text; only an unset one is
// skipped.
template <class T, class Put>
void put_optional(Node& out, std::string_view key, const std::optional<T>& value, Put&& put_value) {
  if (value) put_value(out, key, *value);
}

void put_list(Node& out, std::string_view key, const std::vector<std::string>& items) {
  put(out, key, string_list(items));
}

Node fallback_filter_node(const FallbackFilter& filter) {
  Node out = Node::mapping();
  put_optional(out, "geoip", filter.geoip, put_bool);
  put_optional(out, "geoip-code", filter.geoip_code, put_text);
  put_optional(out, "ipcidr", filter.ipcidr, put_list);
  put_optional(out, "domain", filter.domain, put_list);
  return out;
}

// A filter with no field set still adds the key, with an empty mapping as its value.
void write_fallback_filter(Node& out, const FallbackFilter& filter) {
  put(out, "fallback-filter", fallback_filter_node(filter));
}

void write_tun_mtu(Node& out, std::uint32_t mtu) { put_number(out, "mtu", mtu); }

// All three keys are written as soon as a health check exists; a default one gives enable false,
// an empty url and interval 0.
Node health_check_node(const HealthCheck& check) {
  Node out = Node::mapping();
  put_bool(out, "enable", check.enable);
  put_text(out, "url", check.url);
  put_number(out, "interval", check.interval);
  return out;
}

}  // namespace

namespace dns_defaults {

std::vector<std::string> default_nameservers() { return {"223.5.5.5", "119.29.29.29", "8.8.8.8"}; }

std::vector<std::string> nameservers() {
  return {"https://doh.pub/dns-query", "https://dns.alidns.com/dns-query", "https://doh.360.cn/dns-query"};
}

std::vector<std::string> fallbacks() {
  return {"https://1.1.1.1/dns-query", "https://dns.google/dns-query", "https://dns.quad9.net/dns-query"};
}

std::vector<std::string> fake_ip_filter() {
  return {"*.lan",
          "*.local",
          "*.localhost",
          "*.localdomain",
          "localhost.ptlogin2.qq.com",
          "+.stun.*.*",
          "+.stun.*.*.*",
          "+.stun.*.*.*.*",
          "+.stun.*.*.*.*.*",
          "lens.l.google.com",
          "stun.l.google.com",
          "time.windows.com",
          "time.apple.com",
          "time.asia.apple.com",
          "ntp.*.com",
          "*.msftncsi.com",
          "*.msftconnecttest.com",
          "*.msft.net"};
}

std::vector<std::string> fallback_domains() {
  return {"+.google.com", "+.facebook.com", "+.youtube.com", "+.twitter.com", "+.github.com"};
}

std::vector<std::string> proxy_server_nameservers() { return {"8.8.8.8", "1.1.1.1", "223.5.5.5", "119.29.29.29"}; }

}  // namespace dns_defaults

DnsConfig default_dns_config() {
  DnsConfig dns;
  dns.enable = true;
  dns.listen = dns_defaults::kListen;
  dns.ipv6 = true;
  dns.enhanced_mode = "fake-ip";
  dns.fake_ip_range = dns_defaults::kFakeIpRange;
  dns.default_nameserver = dns_defaults::default_nameservers();
  dns.nameserver = dns_defaults::nameservers();
  dns.fallback = dns_defaults::fallbacks();
  dns.fake_ip_filter = dns_defaults::fake_ip_filter();
  // The values are assigned by member order: geoip, geoip_code, ipcidr, domain. Swapping the last
  // two in the struct would still compile and would exchange the two lists.
  dns.fallback_filter = FallbackFilter{true, "CN", std::vector<std::string>{"240.0.0.0/4"},
                                       dns_defaults::fallback_domains()};
  return dns;
}

// Overwrites some fields and only fills others: enable and ipv6 are set on each call, a given
// fake_ip_range stays, and the listen address and resolver lists of an existing block are not
// touched. A second call with the same flag changes nothing more.
void apply_tun_dns_defaults(MihomoConfig& config, bool ipv6) {
  // A missing block is filled first because the next line dereferences the optional, which must
  // not be empty there.
  if (!config.dns) config.dns = default_dns_config();
  DnsConfig& dns = *config.dns;
  dns.enable = true;
  dns.ipv6 = ipv6;
  // redir-host is the one other mode that is kept. An unset mode also compares unequal to the
  // text, so it becomes fake-ip too.
  if (dns.enhanced_mode != "redir-host") dns.enhanced_mode = "fake-ip";
  if (!dns.fake_ip_range) dns.fake_ip_range = dns_defaults::kFakeIpRange;
  // An unset filter stays unset and gets no patterns. The default list of 18 already holds three
  // of the seven patterns below, so it grows by four to 22.
  if (dns.fake_ip_filter) {
    // Connectivity checks and time servers must resolve to real addresses even in fake-ip mode.
    for (const char* pattern : {"*.msftconnecttest.com", "*.msftncsi.com", "time.*.com", "time.*.gov",
                                "time.*.edu.cn", "time1.*.com", "ntp.*.com"}) {
      auto& filter = *dns.fake_ip_filter;
      // This compares the pattern texts and does no matching: an existing "time.windows.com" does
      // not stop "time.*.com" from being added.
      if (std::find(filter.begin(), filter.end(), pattern) == filter.end()) filter.emplace_back(pattern);
    }
  }
  TV_LOG_DEBUG(kLogTarget, std::string("Applied TUN DNS configuration (fake-ip mode, ipv6=") +
                               (ipv6 ? "true" : "false") + ")");
}

// Each item becomes a string node, even one that looks like a number or a flag. Order and
// duplicates are kept, which matters for rules, since they go through here as well.
Node string_list(const std::vector<std::string>& items) {
  std::vector<Node> nodes;
  nodes.reserve(items.size());
  for (const auto& item : items) nodes.push_back(Node::string(item));
  return Node::sequence(std::move(nodes));
}

void write_core_secret(Node& out, const std::string& secret) { put_text(out, "secret", secret); }

// Only device and mtu can be absent from the block; false flags and an empty dns_hijack list are
// written out.
void write_tun_block(Node& out, const TunConfig& tun) {
  Node block = Node::mapping();
  put_bool(block, "enable", tun.enable);
  put_text(block, "stack", tun.stack);
  put_optional(block, "device", tun.device, put_text);
  put_bool(block, "auto-route", tun.auto_route);
  put_bool(block, "strict-route", tun.strict_route);
  put_bool(block, "auto-detect-interface", tun.auto_detect_interface);
  put_list(block, "dns-hijack", tun.dns_hijack);
  if (tun.mtu) write_tun_mtu(block, *tun.mtu);
  put(out, "tun", std::move(block));
}

void write_dns_block(Node& out, const DnsConfig& dns) {
  Node block = Node::mapping();
  put_bool(block, "enable", dns.enable);
  put_optional(block, "listen", dns.listen, put_text);
  put_optional(block, "ipv6", dns.ipv6, put_bool);
  put_optional(block, "enhanced-mode", dns.enhanced_mode, put_text);
  put_optional(block, "fake-ip-range", dns.fake_ip_range, put_text);
  put_optional(block, "default-nameserver", dns.default_nameserver, put_list);
  put_optional(block, "nameserver", dns.nameserver, put_list);
  put_optional(block, "fallback", dns.fallback, put_list);
  put_optional(block, "fake-ip-filter", dns.fake_ip_filter, put_list);
  if (dns.fallback_filter) write_fallback_filter(block, *dns.fallback_filter);
  put(out, "dns", std::move(block));
}

// Proxies are held as ready YAML nodes instead of records, so their fields are neither checked nor
// renamed here.
void write_proxies_entry(Node& out, const std::vector<Node>& proxies) { put(out, "proxies", Node::sequence(proxies)); }

// Groups form a sequence in vector order, with the name as an ordinary field; the providers below
// use the name as the mapping key instead.
void write_proxy_groups(Node& out, const std::vector<ProxyGroup>& groups) {
  std::vector<Node> items;
  items.reserve(groups.size());
  for (const auto& group : groups) {
    Node g = Node::mapping();
    put_text(g, "name", group.name);
    put_text(g, "type", group.type);
    put_optional(g, "proxies", group.proxies, put_list);
    put_optional(g, "url", group.url, put_text);
    put_optional(g, "interval", group.interval, put_number);
    put_optional(g, "tolerance", group.tolerance, put_number);
    put_optional(g, "use", group.use, put_list);
    put_optional(g, "icon", group.icon, put_text);
    items.push_back(std::move(g));
  }
  put(out, "proxy-groups", Node::sequence(std::move(items)));
}

// std::map iterates by key, so the providers are inserted in name order, whatever order they were
// added to the record in.
void write_rule_providers(Node& out, const std::map<std::string, RuleProvider>& providers) {
  Node map = Node::mapping();
  for (const auto& [name, provider] : providers) {
    Node p = Node::mapping();
    put_text(p, "type", provider.type);
    put_text(p, "behavior", provider.behavior);
    put_optional(p, "url", provider.url, put_text);
    put_optional(p, "path", provider.path, put_text);
    put_optional(p, "interval", provider.interval, put_number);
    put(map, name, std::move(p));
  }
  put(out, "rule-providers", std::move(map));
}

void write_proxy_providers(Node& out, const std::map<std::string, ProxyProvider>& providers) {
  Node map = Node::mapping();
  for (const auto& [name, provider] : providers) {
    Node p = Node::mapping();
    put_text(p, "type", provider.type);
    put_optional(p, "url", provider.url, put_text);
    put_optional(p, "path", provider.path, put_text);
    put_optional(p, "interval", provider.interval, put_number);
    if (provider.health_check) put(p, "health-check", health_check_node(*provider.health_check));
    put(map, name, std::move(p));
  }
  put(out, "proxy-providers", std::move(map));
}

// The order of these calls sets the order of the keys, so a new field belongs at its place in the
// record. An error from yaml::emit reaches the caller through the returned Result.
Result<std::string> write_core_config(const MihomoConfig& config) {
  Node doc = Node::mapping();
  put_number(doc, "mixed-port", config.mixed_port);
  put_bool(doc, "allow-lan", config.allow_lan);
  put_bool(doc, "ipv6", config.ipv6);
  put_bool(doc, "unified-delay", config.unified_delay);
  put_text(doc, "mode", config.mode);
  put_text(doc, "log-level", config.log_level);
  put_text(doc, "external-controller", config.external_controller);
  if (config.secret) write_core_secret(doc, *config.secret);
  if (config.tun) write_tun_block(doc, *config.tun);
  if (config.dns) write_dns_block(doc, *config.dns);
  if (config.proxies) write_proxies_entry(doc, *config.proxies);
  if (config.proxy_groups) write_proxy_groups(doc, *config.proxy_groups);
  if (config.rules) put_list(doc, "rules", *config.rules);
  if (config.rule_providers) write_rule_providers(doc, *config.rule_providers);
  if (config.proxy_providers) write_proxy_providers(doc, *config.proxy_providers);
  return yaml::emit(doc);
}

std::string loopback_listen(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return {};
  return "127.0.0.1" + std::string(address.substr(colon));
}

}  // namespace tv::config
