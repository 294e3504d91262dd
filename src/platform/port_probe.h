// Whether a local port can be listened on now, probed the way the proxy core binds its listeners, and the
// search for the next such port. One probe for every caller, so that they never disagree about a port.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tv::platform {

// Which sockets a listener opens on its port.
struct PortUse {
  bool tcp = true;
  bool udp = false;
};

// True when `address` (an IPv4 or IPv6 literal; anything else is probed on every IPv4 address) could take a
// listener on `port` now: a TCP listener with address reuse on, as the core opens its own (the leftovers of
// closed connections do not count), and with `use.udp` a UDP socket too.
bool port_free(const std::string& address, std::uint16_t port, PortUse use = {});

// The first port from `from` up to 65535 that is free on `address` and that `skip` does not reject.
std::optional<std::uint16_t> first_free_port(const std::string& address, std::uint16_t from, PortUse use,
                                             const std::function<bool(std::uint16_t)>& skip = {});

}  // namespace tv::platform
