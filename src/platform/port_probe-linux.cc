/*
 * Tests a port by really binding it and closing the socket again, so an answer holds only for that
 * moment and reserves nothing. The address is parsed once into a form that both the TCP and UDP
 * probes share, and the search repeats the probe on rising port numbers.
 */
#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::platform {

namespace {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

SocketAddress socket_address(const std::string& address, std::uint16_t port) {
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof *v6;
    return out;
  }
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  // A name: the widest check, every IPv4 address.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) v4->sin_addr.s_addr = htonl(INADDR_ANY);
  out.length = sizeof *v4;
  return out;
}

bool can_bind(const SocketAddress& where, int type) {
  const int fd = ::socket(where.storage.ss_family, type | SOCK_CLOEXEC, 0);
  // A family the system does not support also counts as not free.
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&where.storage), where.length) == 0;
  // With address reuse on, a bind alone may not reveal a conflict, so TCP must also manage to
  // listen. UDP has no such step.
  if (free && type == SOCK_STREAM) free = ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

}  // namespace

bool port_free(const std::string& address, std::uint16_t port, PortUse use) {
  const SocketAddress where = socket_address(address, port);
  if (use.tcp && !can_bind(where, SOCK_STREAM)) return false;
  return !use.udp || can_bind(where, SOCK_DGRAM);
}

std::optional<std::uint16_t> first_free_port(const std::string& address, std::uint16_t from, PortUse use,
                                             const std::function<bool(std::uint16_t)>& skip) {
  // Port 0 would let the system pick a port, so the search starts at 1. The counter is wider than
  // 16 bits so that it can pass 65535 and end the loop instead of wrapping to 0.
  for (unsigned candidate = from == 0 ? 1u : from; candidate <= 65535; ++candidate) {
    const auto port = static_cast<std::uint16_t>(candidate);
    if (skip && skip(port)) continue;
    if (port_free(address, port, use)) return port;
  }
  return std::nullopt;
}

}  // namespace tv::platform
