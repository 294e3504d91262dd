#include "browser/reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tv::browser {
namespace {

using namespace std::chrono_literals;

// A loopback listener; with `accepting` false its queue is full, so new connections hang.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

std::uint16_t closed_port() {
  Listener l;
  return l.port();  // closed once the listener goes
}

TEST(ProxyCheck, ListenerIsReachableAndSeesNoData) {
  Listener listener;
  const auto result = check_proxy_reachable("127.0.0.1", listener.port());
  EXPECT_TRUE(result.available);
  ASSERT_TRUE(result.latency_ms);
  EXPECT_LT(*result.latency_ms, 5000u);
  EXPECT_FALSE(result.error);
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char byte = 0;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);  // closed without data
  ::close(peer);
  EXPECT_EQ(proxy_check_json(result)["error"], nullptr);
}

TEST(ProxyCheck, ClosedPortAndUnresolvableHost) {
  const auto closed = check_proxy_reachable("127.0.0.1", closed_port());
  EXPECT_FALSE(closed.available);
  EXPECT_FALSE(closed.latency_ms);
  ASSERT_TRUE(closed.error);
  EXPECT_TRUE(closed.error->starts_with("Connection failed: ")) << *closed.error;
  EXPECT_EQ(proxy_check_json(closed)["latency_ms"], nullptr);

  Resolver refusing = [](const std::string&, std::uint16_t) -> Result<std::vector<SocketAddress>> {
    return fail("failed to lookup address information: Name or service not known");
  };
  auto unresolved = check_proxy_reachable("no.such.host.invalid", 1, refusing);
  EXPECT_EQ(unresolved.error, "Connection failed: failed to lookup address information: Name or service not known");

  Resolver empty = [](const std::string&, std::uint16_t) -> Result<std::vector<SocketAddress>> {
    return std::vector<SocketAddress>{};
  };
  unresolved = check_proxy_reachable("nothing", 1, empty);
  EXPECT_EQ(unresolved.error, "Connection failed: could not resolve to any address");
}

TEST(ProxyCheck, NamesGoThroughTheResolver) {
  Listener listener;
  auto result = check_proxy_reachable("localhost", listener.port());
  // localhost may resolve to ::1 first, where nothing listens; the IPv4 address follows.
  EXPECT_TRUE(result.available) << result.error.value_or("");
  result = check_proxy_reachable("[::1]", closed_port());
  EXPECT_FALSE(result.available);
}

// The real five-second ceiling with a resolver that never answers.
TEST(ProxyCheck, HangingResolverEndsAtTheLimit) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  Resolver hanging = [released](const std::string&, std::uint16_t) -> Result<std::vector<SocketAddress>> {
    released.wait();
    return std::vector<SocketAddress>{};
  };
  const auto start = std::chrono::steady_clock::now();
  const auto result = check_proxy_reachable("hangs.example", 7890, hanging);
  const auto took = std::chrono::steady_clock::now() - start;
  release->set_value();
  EXPECT_FALSE(result.available);
  EXPECT_EQ(result.error, "Connection timeout");
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6500ms);
}

TEST(ProxyCheck, FullQueueTimesOut) {
  Listener listener;  // never accepts
  ::listen(listener.fd(), 0);
  std::vector<int> fillers;
  // Fill the accept queue so further handshakes are dropped.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  const auto result = check_proxy_reachable("127.0.0.1", listener.port(), system_resolve, 300ms);
  for (int fd : fillers) ::close(fd);
  if (result.available) GTEST_SKIP() << "the kernel accepted past the queue";
  EXPECT_EQ(result.error, "Connection timeout");
}

TEST(BrowserErrors, Records) {
  const auto not_open = error_info_json(browser_not_open_error());
  EXPECT_EQ(not_open["code"], "E7005");
  EXPECT_EQ(not_open["message"], "浏览器未打开");
  EXPECT_EQ(not_open["suggested_action"], "请先打开浏览器");
  EXPECT_EQ(not_open["recoverable"], true);
  EXPECT_TRUE(not_open["timestamp"].get<std::string>().ends_with("Z"));
  std::vector<std::string> keys;
  for (auto it = not_open.begin(); it != not_open.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "timestamp", "recoverable", "suggested_action"}));

  const auto plain = error_info_json(proxy_unavailable_error(std::nullopt));
  EXPECT_EQ(plain["code"], "E7002");
  EXPECT_EQ(plain["message"], "代理隧道不可用");
  EXPECT_EQ(plain["suggested_action"], "请确保 VPN 已连接");
  EXPECT_EQ(error_info_json(proxy_unavailable_error("x"))["message"], "x");
}

}  // namespace
}  // namespace tv::browser
