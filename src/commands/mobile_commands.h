// The mobile module's commands (VPN service, installed applications, per-app proxy, on-demand rules,
// platform and battery): on the desktop each answers a fixed value or refuses with a fixed text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "utils/json_value.h"

namespace tv::app {
class Dispatcher;
}

namespace tv::commands {

struct PerAppProxyConfig {
  bool enabled = false;
  bool bypass_mode = false;
  std::vector<std::string> apps;
};

enum class OnDemandAction { Connect, Disconnect, EvaluateConnection, Ignore };

struct OnDemandRule {
  OnDemandAction action = OnDemandAction::Connect;
  std::optional<std::string> interface_type;
  std::vector<std::string> ssid_match;
  std::vector<std::string> dns_search_domain_match;
  std::vector<std::string> dns_server_address_match;
  std::optional<std::string> description;
};

struct OnDemandConfig {
  bool enabled = false;
  std::vector<OnDemandRule> rules;
};

// Accepts only the four lower-case JSON names.
Status read_on_demand_action(json::Source& source, OnDemandAction& out);

}  // namespace tv::commands

namespace tv::json {
template <>
struct Reader<commands::OnDemandAction> {
  static Status read(Source& source, commands::OnDemandAction& out) {
    return commands::read_on_demand_action(source, out);
  }
};
}  // namespace tv::json

namespace tv::commands {

inline auto json_record(json::RecordTag<PerAppProxyConfig>) {
  using R = PerAppProxyConfig;
  using json::field;
  return json::record<R>("PerAppProxyConfig", field("enabled", &R::enabled), field("bypassMode", &R::bypass_mode),
                         field("apps", &R::apps));
}

inline auto json_record(json::RecordTag<OnDemandRule>) {
  using R = OnDemandRule;
  using json::field;
  return json::record<R>("OnDemandRule", field("action", &R::action),
                         field("interfaceType", &R::interface_type), field("ssidMatch", &R::ssid_match),
                         field("dnsSearchDomainMatch", &R::dns_search_domain_match),
                         field("dnsServerAddressMatch", &R::dns_server_address_match),
                         field("description", &R::description));
}

inline auto json_record(json::RecordTag<OnDemandConfig>) {
  using R = OnDemandConfig;
  using json::field;
  return json::record<R>("OnDemandConfig", field("enabled", &R::enabled), field("rules", &R::rules));
}

// The setters' log renderings: the record's name, then its fields; lists in brackets, texts quoted.
std::string debug_render(const std::vector<std::string>& list);
std::string debug_render(const PerAppProxyConfig& config);
std::string debug_render(const OnDemandConfig& config);

void register_mobile_commands(app::Dispatcher& dispatcher);

}  // namespace tv::commands
