// Whose socket listens on a local TCP port: a process's own, another program's, or none.
#pragma once

#include <cstdint>

#include <sys/types.h>

namespace tv::platform {

enum class PortOwner {
  None,     // nothing listens on the port
  Process,  // the process holds a socket listening on it
  Other,    // only other processes do
  Unknown,  // a listener of the process's user, but the process's descriptors cannot be read (another user's)
};

// Looks at every address (IPv4 and IPv6) the port listens on.
PortOwner port_owner(pid_t pid, std::uint16_t port);

}  // namespace tv::platform
