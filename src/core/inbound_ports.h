// The ports a configuration gives the core to listen on, checked before the core starts (another program may
// hold any of them), and whether the mixed port the running core reports is its own listener.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/core_api.h"
#include "utils/result.h"

namespace tv::core {

// One listener of the core: which key gives it ("mixed-port", "external-controller", "listeners[2]", ...),
// the address it binds and its port.
struct InboundPort {
  std::string key;
  std::string address;
  std::uint16_t port = 0;
  bool operator==(const InboundPort&) const = default;
};

struct InboundPorts {
  std::optional<InboundPort> mixed;
  std::size_t mixed_line = 0, mixed_column = 0;  // where the mixed port's number stands in the text
  std::vector<InboundPort> others;
};

// The TCP listeners of a configuration text: the proxy ports (on the LAN address or loopback), the controllers,
// the named listeners and the TCP tunnels. Text that is not a YAML mapping gives none.
InboundPorts inbound_ports(std::string_view config);

// True when a listener could be bound on address:port now, as the core binds it (address reuse on, so the
// leftovers of closed connections do not count).
bool port_free(const std::string& address, std::uint16_t port);

// Before the core starts on `config_file`: every listener's port is free. A taken mixed port (or one another
// listener of the file also uses) moves to the next free one, written into the file and logged; any other
// taken port fails with "Port <n> (<key>) is already in use by another program". A file that cannot be read
// passes: the core reports that itself.
Status settle_inbound_ports(const std::filesystem::path& config_file);

// The port the desktop proxy may be pointed at: the running core's mixed port, only while it is the core's own
// listener. Fails with "Mihomo core is not running" when no core runs, and with "Port <n> is not the Mihomo
// core's listener" when another program holds it; 0 when the core reports no mixed port.
Result<std::uint16_t> own_mixed_port();

}  // namespace tv::core
