// The listeners a core configuration opens (proxy ports, the DNS listener, named listeners, tunnels, the
// controller and its secret), read from the text as it streams by; and the record of what a running core
// listens on, which every later rewrite of runtime.yaml keeps until the core starts again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/port_probe.h"
#include "utils/yaml.h"

namespace tv::config {

inline constexpr std::uint16_t kDefaultControllerPort = 9090;

// One listener: which key gives it ("mixed-port", "dns.listen", "external-controller", "listeners[2]", ...),
// the address it binds, its port, what it opens there, and where and how its value is written.
struct ListenerEntry {
  std::string key;
  std::string address;
  std::uint16_t port = 0;
  platform::PortUse use;
  yaml::Mark mark;      // where the value's node begins (its anchor or tag included)
  std::string written;  // the scalar's text ("7890", "0x1ED2", "0.0.0.0:1053")
};

struct ConfigListeners {
  std::optional<ListenerEntry> mixed;
  std::optional<ListenerEntry> dns;
  std::vector<ListenerEntry> others;
  std::uint16_t controller_port = kDefaultControllerPort;
  std::string secret;  // empty when the text names none
};

// Every listener of a configuration text. Text that is not a YAML mapping gives none (and the default
// controller). Only the top-level entries are held, one at a time; the big lists pass item by item.
ConfigListeners read_listeners(std::string_view text);

// What a running core listens on: decided once per start, by the port check, and kept with the run.
struct CoreListeners {
  std::optional<std::uint16_t> mixed_port;
  std::vector<std::pair<std::string, std::uint16_t>> proxy_ports;  // "port", "socks-port", ... as the file gives
  std::uint16_t controller_port = kDefaultControllerPort;
  std::string secret;
  std::optional<std::string> dns_listen;  // "host:port"
  bool operator==(const CoreListeners&) const = default;
};

CoreListeners core_listeners(const ConfigListeners& listeners);

// A port a listener can take: a whole number from 1 to 65535.
std::optional<std::uint16_t> listen_port(const yaml::Node& value);
// "port", "socks-port", "redir-port", "tproxy-port": the proxy listeners beside the mixed port.
bool is_proxy_port_key(std::string_view key);

// The controller port of an `external-controller` text: what follows its last ':' (all of it without one), an
// optional "+" and decimal digits up to 65535; 9090 for anything else.
std::uint16_t controller_port_of(std::string_view address);

// "host:port" (an IPv6 host in brackets; an empty host is every address) split at the last colon.
std::optional<std::pair<std::string, std::uint16_t>> split_listen_address(std::string_view text);

}  // namespace tv::config
