/*
 * Checks that a state message reaches a datagram socket, named by a path or by an abstract
 * address, and what comes back when no manager is set or nobody listens. bind_datagram plays the
 * manager's end and receive reads what arrived there.
 */
#include "notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "service_test_kit.h"

namespace tv::service {
namespace {

// A datagram socket bound at `address` ('@' for an abstract name); returns the descriptor.
int bind_datagram(const std::string& address) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, address.data(), address.size());
  if (address.front() == '@') addr.sun_path[0] = '\0';
  // The exact length matters for an abstract name, where every byte within the length belongs to
  // the name, trailing zeros included.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  return fd;
}

std::string receive(int fd) {
  char buffer[256];
  // A local datagram is already queued when the send returns, so a missing message gives an empty
  // string at once instead of blocking.
  const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

TEST(Notify, SendsTheStateToAPathOrAnAbstractSocket) {
  test::TempDir dir;
  const std::string path = (dir / "notify").string();
  const std::string abstract = "@tv-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {path, abstract}) {
    const int fd = bind_datagram(address);
    ASSERT_TRUE(send_notify(address, "READY=1").ok()) << address;
    EXPECT_EQ(receive(fd), "READY=1");
    ::close(fd);
  }
}

TEST(Notify, WithoutAManagerThereIsNothingToTell) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(notify_manager("READY=1").ok());
  test::TempDir dir;
  ::setenv("NOTIFY_SOCKET", (dir / "nobody-listens").c_str(), 1);
  EXPECT_FALSE(notify_manager("READY=1").ok());
  ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
}  // namespace tv::service
