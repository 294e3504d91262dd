// What the node list takes from each entry of a subscription's proxies list, and the three ways of reading
// it: a hand reader for the one-line flow entries panels serve, a libyaml event pass over any YAML, and the
// whole-tree reader for what the event pass leaves alone (aliases, merge keys, tags).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace tv::events {

// A field is empty when it is missing or not a text; the port is 0 unless it is a non-negative integer,
// written as a number or as a text.
struct ProxyFields {
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> server;
  std::uint16_t port = 0;

  bool operator==(const ProxyFields&) const = default;
};

enum class ProxyField { None, Name, Type, Server, Port };

ProxyField proxy_field_named(std::string_view key);

// Stores one scalar value of an entry the way the tree reader would type it (plain scalars are resolved:
// `name: 123` is a number, so no name; a quoted '443' is still the port 443).
void take_proxy_field(ProxyFields& proxy, ProxyField field, bool plain, std::string_view text);

// The fastest road, in proxy_flow_lines.cc; nullopt for any text outside its narrow grammar.
std::optional<std::vector<ProxyFields>> read_flow_proxy_lines(std::string_view text);

// One pass of libyaml events, in proxy_event_scan.cc; nullopt where the tree reader would read differently.
std::optional<std::vector<ProxyFields>> scan_proxy_events(std::string_view text);

// The whole-tree reader: fails with the parse error, or "订阅中没有节点" without a proxies list.
Result<std::vector<ProxyFields>> read_proxy_tree(std::string_view text);

// The three in order, each taking over where the one before gives up.
Result<std::vector<ProxyFields>> read_proxy_fields(std::string_view text);

}  // namespace tv::events
