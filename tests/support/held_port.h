// A listener of "another program" on a loopback port the system chose, held for the test's lifetime; and a
// "dead" port: bound, so no other program gets it, and not listening, so a connection there is refused.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

namespace tv::test {

class HeldPort {
 public:
  // Listening: another program's listener. Dead: bound and not listening (nothing answers). Udp: a UDP socket.
  // On `port` where one is given, else on one the system chooses; port() is 0 where the bind failed.
  enum Kind { Listening, Dead, Udp };
  explicit HeldPort(Kind kind = Listening, std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, (kind == Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    if (kind == Listening) {
      EXPECT_EQ(::listen(fd_, 16), 0);
    }
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tv::test
