/*
 * Checks on the raw bytes that five account requests put Content-Type before Authorization. The
 * test signs in, points the API endpoint at a small socket server, runs the calls one after
 * another and then matches the stored requests to the calls by index. The server's thread fills
 * the request list while the test thread reads it, so both go through the mutex.
 */
#include "auth/panel_call.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "auth/account_env.h"
#include "auth/commerce.h"

namespace tv::auth {
namespace {

using test::AccountEnv;

// A loopback HTTP peer that keeps each request exactly as it came over the wire (header order included) and
// answers every one with {"data":"ok"}.
class RawPanel {
 public:
  // Port 0 lets the system pick a free port, which getsockname reads back. The socket listens
  // before the thread starts, so a client may connect as soon as the constructor returns and
  // simply waits in the backlog.
  RawPanel() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: shutdown makes the blocked accept4 fail, which ends serve() and lets join
  // return. Closing comes last, so the thread never uses a descriptor that is already closed.
  ~RawPanel() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Takes one connection at a time and one request on each. The request is stored before the reply
  // goes out, so once a call has its answer the request is already in the list.
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string raw;
      char buffer[4096];
      std::size_t wanted = std::string::npos;
      // The total size is unknown until the blank line arrives. If that is found at offset 200 and
      // the length is 15, wanted becomes 200 + 4 + 15 = 219. A peer that closes early ends the
      // loop, and what came is still stored.
      while (wanted == std::string::npos || raw.size() < wanted) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
        const auto end = raw.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
          std::size_t length = 0;
          const auto at = raw.find("Content-Length: ");
          // 16 is the length of "Content-Length: ". The test against end ignores a match inside
          // the body; without the header the length stays 0.
          if (at != std::string::npos && at < end) length = std::stoul(raw.substr(at + 16));
          wanted = end + 4 + length;
        }
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(raw);
      }
      const std::string body = R"({"data":"ok"})";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

TEST(PanelCall, ContentTypeGoesBeforeAuthorizationInEveryAccountRequest) {
  AccountEnv env;
  env.sign_in();
  RawPanel raw;
  api::set_api_endpoint(raw.base(), test::kApiPath);

  // The results are dropped because only the sent request matters here.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"save_order", [] { (void)save_order({1, "month_price", std::nullopt}); }},
      {"checkout_order", [] { (void)checkout_order("T1", 1); }},
      {"cancel_order", [] { (void)cancel_order("T1"); }},
      {"check_coupon", [] { (void)check_coupon(1, "SAVE10"); }},
      {"redeem_gift_card", [] { (void)redeem_gift_card("GIFT-1"); }},
  };
  for (const auto& [name, call] : calls) call();

  const auto requests = raw.requests();
  // The index pairing below holds only if each call sent exactly one request.
  ASSERT_EQ(requests.size(), calls.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(calls[i].first);
    const auto& request = requests[i];
    const auto head_end = request.find("\r\n\r\n");
    // The line breaks on both sides make this match a whole header line with exactly this value.
    const auto type = request.find("\r\nContent-Type: application/json; charset=utf-8\r\n");
    const auto authorization = request.find(std::string("\r\nAuthorization: ") + test::kAuthData + "\r\n");
    ASSERT_NE(type, std::string::npos) << request;
    ASSERT_NE(authorization, std::string::npos) << request;
    EXPECT_LT(type, authorization) << request;
    EXPECT_LT(authorization, head_end) << request;
  }
}

}  // namespace
}  // namespace tv::auth
