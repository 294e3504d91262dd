#include "support/http_test_server.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::test {

HttpTestServer::HttpTestServer() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket already listens, so clients queue; waiting here just keeps stop() ordered after start.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpTestServer::stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int closed_loopback_port() {
  // The socket stays bound (never listening) for the rest of the test: nothing connects to it, the system gives
  // its port to no other test, and a program that binds with address reuse, as the core does, may listen there.
  static std::mutex held_mutex;
  static std::vector<int> held;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  std::lock_guard lock(held_mutex);
  held.push_back(fd);
  return port;
}

}  // namespace tv::test
