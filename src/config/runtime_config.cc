#include "config/runtime_config.h"

#include <algorithm>
#include <charconv>

#include "app/logging.h"
#include "app/paths.h"
#include "config/core_config.h"
#include "config/core_config_files.h"
#include "config/core_config_secret.h"
#include "config/settings_manager.h"
#include "state/subscription_file.h"
#include "utils/files.h"
#include "utils/utf8.h"
#include "utils/yaml.h"
#include "utils/yaml_emitter.h"

namespace tv::config {
namespace {

constexpr std::string_view kLogTarget = "tessavorn::config::runtime";
constexpr std::uint16_t kDefaultControllerPort = 9090;

using yaml::Node;

// Outside YAML may nest only so deep and may copy anchors only in proportion to its own size, so a
// "billion laughs" document fails fast with bounded memory.
yaml::Limits subscription_limits(std::size_t text_size) {
  yaml::Limits limits;
  limits.max_depth = 128;
  limits.max_alias_nodes = 100'000 + text_size / 16;
  return limits;
}

Node tun_block(const TunSettings& tun) {
  Node block = Node::mapping();
  block.insert("enable", Node::boolean(true));
  block.insert("stack", Node::string(tun.stack));
  block.insert("auto-route", Node::boolean(tun.auto_route));
  block.insert("strict-route", Node::boolean(tun.strict_route));
  block.insert("auto-detect-interface", Node::boolean(tun.auto_detect_interface));
  block.insert("dns-hijack", string_list(tun.dns_hijack));
  block.insert("mtu", Node::unsigned_integer(tun.mtu));
  return block;
}

Node dns_block(bool ipv6) {
  Node block = Node::mapping();
  block.insert("enable", Node::boolean(true));
  block.insert("listen", Node::string(dns_defaults::kListen));
  block.insert("ipv6", Node::boolean(ipv6));
  block.insert("enhanced-mode", Node::string("fake-ip"));
  block.insert("fake-ip-range", Node::string(dns_defaults::kFakeIpRange));
  block.insert("default-nameserver", string_list(dns_defaults::default_nameservers()));
  block.insert("nameserver", string_list(dns_defaults::nameservers()));
  block.insert("fallback", string_list(dns_defaults::fallbacks()));
  block.insert("fake-ip-filter", string_list(dns_defaults::fake_ip_filter()));
  block.insert("proxy-server-nameserver", string_list(dns_defaults::proxy_server_nameservers()));
  Node filter = Node::mapping();
  filter.insert("geoip", Node::boolean(true));
  filter.insert("geoip-code", Node::string("CN"));
  filter.insert("ipcidr", string_list({"240.0.0.0/4"}));
  filter.insert("domain", string_list(dns_defaults::fallback_domains()));
  block.insert("fallback-filter", std::move(filter));
  return block;
}

void clean_mixin(Node& doc) {
  Node* mixin = doc.find("mixin");
  if (mixin == nullptr || !mixin->is_mapping() || !mixin->tag().empty()) return;
  if (mixin->remove("dns")) TV_LOG_INFO(kLogTarget, "Removed mixin.dns from runtime config");
  if (mixin->entries().empty()) doc.remove("mixin");
}

bool contains_any(const std::string& rule, const std::vector<std::string>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const std::string& needle) { return rule.find(needle) != std::string::npos; });
}

void merge_custom_rules(std::vector<Node>& rules, const CustomRules& custom) {
  if (!custom.delete_.empty() && !rules.empty()) {
    std::erase_if(rules, [&](const Node& rule) { return rule.is_string() && contains_any(rule.text(), custom.delete_); });
  }
  if (!custom.prepend.empty()) {
    std::vector<Node> lines;
    lines.reserve(custom.prepend.size());
    for (const auto& line : custom.prepend) lines.push_back(Node::string(line));
    rules.insert(rules.begin(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  if (!custom.append.empty()) {
    auto match = std::find_if(rules.begin(), rules.end(),
                              [](const Node& rule) { return rule.is_string() && rule.text().starts_with("MATCH,"); });
    std::vector<Node> lines;
    lines.reserve(custom.append.size());
    for (const auto& line : custom.append) lines.push_back(Node::string(line));
    rules.insert(match, std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
}

// The port after the last ':' of an `external-controller` text: "+"? digits, at most 65535.
std::uint16_t port_of_address(std::string_view address) {
  const auto colon = address.rfind(':');
  std::string_view port = colon == std::string_view::npos ? address : address.substr(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultControllerPort;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return kDefaultControllerPort;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t controller_port_of(const Node& doc) {
  const Node* address = doc.is_mapping() ? doc.find("external-controller") : nullptr;
  if (address == nullptr || !address->is_string()) return kDefaultControllerPort;
  return port_of_address(address->text());
}

bool has_secret(const Node* secret) { return secret != nullptr && secret->is_scalar() && !secret->is_null() && !secret->text().empty(); }

// The controller listens on loopback only (on the port the client will read back) and always wants a secret.
void secure_controller(Node& doc, std::string_view fallback_secret) {
  if (Node* address = doc.find("external-controller")) {
    *address = Node::string("127.0.0.1:" + std::to_string(controller_port_of(doc)));
  }
  if (!has_secret(doc.find("secret"))) doc.insert("secret", Node::string(std::string(fallback_secret)));
}

Result<Node> read_config_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error().message);
  if (auto valid = utf8::validate(*text); !valid) return fail(valid.error());
  auto doc = yaml::parse_document(*text, subscription_limits(text->size()));
  if (!doc) return fail(std::move(doc).error().message);
  return std::move(doc).value();
}

}  // namespace

Result<std::string> build_runtime_config(std::string_view subscription, const UserSettings& settings,
                                         const CustomRules& rules, std::string_view fallback_secret) {
  auto parsed = yaml::parse_document(subscription, subscription_limits(subscription.size()));
  if (!parsed) return fail("Failed to parse subscription config: " + parsed.error().message);
  Node doc = std::move(parsed).value();

  if (settings.tun.enable) {
    if (doc.is_mapping()) doc.insert("tun", tun_block(settings.tun));
    TV_LOG_INFO(kLogTarget, "TUN config injected into runtime.yaml");
  }
  if (doc.is_mapping()) {
    clean_mixin(doc);
    doc.insert("dns", dns_block(settings.proxy.ipv6));
    TV_LOG_INFO(kLogTarget, "Applied DNS override to runtime config");
    doc.find("dns")->insert("proxy-server-nameserver", string_list(dns_defaults::proxy_server_nameservers()));
    TV_LOG_INFO(kLogTarget, "Injected proxy-server-nameserver into dns");
    if (Node* list = doc.find("rules"); list != nullptr && list->is_sequence()) merge_custom_rules(list->items(), rules);
    secure_controller(doc, fallback_secret);
  }
  // The output is about the input's size; one buffer up front saves growing it step by step.
  std::string out;
  out.reserve(subscription.size() + subscription.size() / 8 + 4096);
  yaml::emit_to(out, doc);
  return out;
}

Result<std::filesystem::path> generate_runtime_config() {
  auto dir = app::app_data_dir();
  if (!dir) return fail(dir.error().display());
  const auto subscription_path = *dir / "sub.yaml";
  const auto runtime_path = *dir / "runtime.yaml";
  if (!entry_exists(subscription_path)) return fail("Subscription config not found");

  auto subscription = state::read_subscription_file(subscription_path);
  if (!subscription) return fail("Failed to read subscription config: " + subscription.error().text());
  if (!*subscription) return fail("Subscription config not found");

  auto settings = load_settings();
  auto rules = load_custom_rules();
  const CustomRules custom = rules ? *rules : CustomRules{};
  auto text = build_runtime_config(**subscription, settings ? *settings : default_user_settings(), custom,
                                   install_controller_secret());
  if (!text) return fail(std::move(text).error());

  if (auto written = write_file_atomic(runtime_path, *text, 0600); !written) {
    return fail("Failed to write runtime config: " + written.error().message);
  }
  TV_LOG_INFO(kLogTarget, "Runtime config generated with " + std::to_string(custom.prepend.size()) + " prepend, " +
                              std::to_string(custom.append.size()) + " append, " +
                              std::to_string(custom.delete_.size()) + " delete rules");
  return runtime_path;
}

std::uint16_t controller_port_from_config(const std::filesystem::path& config_file) {
  auto doc = read_config_file(config_file);
  return doc ? controller_port_of(*doc) : kDefaultControllerPort;
}

ControllerEndpoint controller_endpoint(const std::filesystem::path& config_file) {
  ControllerEndpoint endpoint;
  auto doc = read_config_file(config_file);
  if (!doc) return endpoint;
  endpoint.port = controller_port_of(*doc);
  const Node* secret = doc->is_mapping() ? doc->find("secret") : nullptr;
  if (has_secret(secret)) endpoint.secret = secret->text();
  return endpoint;
}

}  // namespace tv::config
