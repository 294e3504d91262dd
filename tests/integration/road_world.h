// The world of the randomized road test: a private home with the driver program, the stand-in panel and core,
// the real helper service under the stand-in service manager and elevation program, GNOME's proxy settings on
// their keyfile back end and the file store, programs of "another user" holding ports, and what the user has
// set on their desktop. It runs the user's and the world's actions and checks the road's invariants.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/test_switches.h"
#include "integration/process_scan.h"
#include "platform/elevation.h"
#include "platform/port_owner.h"
#include "platform/system_proxy.h"
#include "service/pipe_client.h"
#include "standins/panel/panel_launcher.h"
#include "support/cli_driver.h"
#include "support/http_test_server.h"
#include "support/private_env.h"
#include "utils/process.h"

namespace tv::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fs::path standin_dir() { return fs::path(std::getenv("TV_STANDIN_DIR")); }

// A program of another user that listens on a port the client wants: it answers everything with a page of its
// own and remembers whether a request ever carried the controller's secret.
class Foreign {
 public:
  Foreign(std::uint16_t port, bool udp, std::string secret) : port_(port), secret_(std::move(secret)) {
    fd_ = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // Like any program built on a common runtime, it binds with address reuse: a port the test holds bound for
    // the core, or one left in TIME_WAIT, is no obstacle to it.
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && (udp || ::listen(fd_, 64) == 0);
    if (held_ && !udp) thread_ = std::thread([this] { serve(); });
  }
  ~Foreign() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  Foreign(const Foreign&) = delete;
  Foreign& operator=(const Foreign&) = delete;

  bool held() const { return held_; }
  std::uint16_t port() const { return port_; }
  bool saw_secret() const { return saw_secret_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      timeval limit{1, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[4096];
      const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n > 0 && !secret_.empty() && std::string(buffer, static_cast<std::size_t>(n)).find(secret_) != std::string::npos) {
        saw_secret_ = true;
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nother program";
      (void)::send(conn, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  std::uint16_t port_;
  std::string secret_;
  int fd_ = -1;
  bool held_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> saw_secret_{false};
  std::thread thread_;
};

// What the user has on their desktop, as they set it: the values the client must leave them after any end.
struct UserDesktop {
  std::string mode = "'none'";
  std::string http_host = "''";
  std::string http_port = "0";
  std::set<std::string> ignore_hosts{"'localhost'", "'127.0.0.0/8'", "'::1'"};
  json store = json::object();  // the file store: empty until the user writes it
};

}  // namespace tv::road
