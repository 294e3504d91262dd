/*
 * Sends one datagram per state report, on a socket opened just for it. The environment decides
 * whether there is a manager to tell; a missing or empty variable counts as success.
 */
#include "notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/files.h"
#include "unique_fd.h"

namespace tv::service {

Status notify_manager(std::string_view state) {
  const char* address = std::getenv("NOTIFY_SOCKET");
  if (address == nullptr || *address == '\0') return {};
  return send_notify(address, state);
}

Status send_notify(std::string_view address, std::string_view state) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (address.empty() || address.size() >= sizeof(addr.sun_path)) return fail("bad notify socket address");
  std::memcpy(addr.sun_path, address.data(), address.size());
  if (address.front() == '@') addr.sun_path[0] = '\0';
  // Counts the name's bytes and no terminator: every counted byte of an abstract name belongs to
  // it, so passing the whole structure's size would name another socket.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());

  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(os_error_text(errno));
  if (::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len) < 0) {
    return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace tv::service
