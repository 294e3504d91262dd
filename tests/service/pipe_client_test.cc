/*
 * Checks the client for a small text protocol on a Unix socket, in which each connection carries
 * one request and one reply that starts with "OK|" or "ERR|". Most tests talk to ScriptedServer,
 * which answers from its own thread and records what it was asked. Others use a socket that does
 * not exist or a listener whose queue is full. Time limits are checked with a lower and an upper
 * bound, to show that the client neither gives up early nor hangs. Expected error texts include
 * Linux error numbers.
 */
#include "service/pipe_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tv::service {
namespace {

using namespace std::chrono_literals;

// A Unix-socket server that answers each connection with a scripted reply: a text, nothing (close at
// once), or silence (keep the connection open until the server ends).
class ScriptedServer {
 public:
  // The text matters only for Reply; the other two kinds send nothing.
  struct Answer {
    enum class Kind { Reply, Close, Silent } kind = Kind::Reply;
    std::string text;
  };
  using Script = std::function<Answer(const std::string& request)>;

  // The socket is bound and listening before the constructor returns, so a client can connect at
  // once, even before the thread reaches accept. A fresh directory for each server keeps tests
  // that run side by side apart.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    char dir_template[] = "/tmp/tv-pipe-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    path_ = dir_ + "/service.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminator. The address was zeroed above, so a path shorter than the field
    // is followed by one.
    path_.copy(address.sun_path, path_.size());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedServer() {
    // The order matters: the flag is set, the shutdown wakes a blocked accept, and the join then
    // waits for the thread. Only after that are the descriptors closed and the directory removed,
    // since the thread may use them until it ends.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    // No lock is needed, because the thread that filled the list has ended.
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    std::filesystem::remove_all(dir_);
  }

  PipeConfig config(std::chrono::milliseconds io = 2s) const {
    PipeConfig config;
    config.socket_path = path_;
    config.io_timeout = io;
    config.ready_limit = 1s;
    return config;
  }

  // Returns a copy taken under the lock, since the server thread may still be adding requests.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Connections are handled one after another, and the script runs on this thread, so whatever a
  // script changes and a test also reads needs to be thread-safe.
  void serve() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The shutdown in the destructor makes accept fail, and that ends the thread.
      if (fd < 0) return;
      char buffer[kMaxMessage];
      // One read is taken as the complete request. A client that closes without sending, or a
      // failed read, is recorded as an empty request.
      ssize_t n = ::read(fd, buffer, sizeof(buffer));
      std::string request(buffer, n > 0 ? std::size_t(n) : 0);
      {
        // The request is recorded before the answer goes out, so a test that has its reply will
        // find the request in the list. The lock is released before the script runs.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Answer answer = script_(request);
      if (answer.kind == Answer::Kind::Silent) {
        // Closing here would show the client an end of stream, which is the Close case and not
        // silence.
        held_.push_back(fd);
        continue;
      }
      if (answer.kind == Answer::Kind::Reply) {
        // A client that gave up must not take the server down with SIGPIPE.
        (void)!::send(fd, answer.text.data(), answer.text.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  Script script_;
  std::string dir_, path_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<int> held_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

ScriptedServer::Script always(std::string reply) {
  return [reply](const std::string&) { return ScriptedServer::Answer{ScriptedServer::Answer::Kind::Reply, reply}; };
}

// The directory is missing too, so connecting fails at once with "No such file or directory" and
// no time limit comes into play.
PipeConfig missing_socket() {
  PipeConfig config;
  config.socket_path = "/tmp/tv-no-such-dir-for-sure/service.sock";
  config.io_timeout = 1s;
  config.ready_limit = 1s;
  return config;
}

// The bar is part of the prefix and case counts, so "OK" and "ok|Stopped" are both unexpected.
// What follows the first bar is passed on untouched, further bars and line breaks included:
// "OK|Running|4242" gives "Running|4242".
TEST(PipeReplyRule, SortsRepliesByPrefix) {
  struct Case {
    std::string reply;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"OK|Stopped", true, "Stopped"},
      {"OK|", true, ""},
      {"OK|Stopped\n", true, "Stopped\n"},
      {"OK|Running|4242", true, "Running|4242"},
      {"ERR|Config file not found", false, "Config file not found"},
      {"ERR|", false, ""},
      {"ERR", false, "Unexpected response: ERR"},
      {"OK", false, "Unexpected response: OK"},
      {"ok|Stopped", false, "Unexpected response: ok|Stopped"},
      {"", false, "Unexpected response: "},
  };
  for (const auto& c : cases) {
    auto result = parse_reply(c.reply);
    ASSERT_EQ(result.ok(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? result.value() : result.error(), c.text) << c.reply;
  }
}

// One byte encodes to "YQ==" and two to "YWI=". The base64 alphabet has no bar, so the bars in a
// request can only be separators.
TEST(PipeStartRequest, EncodesBothPathsWithPadding) {
  EXPECT_EQ(start_request("a", "ab"), "START|YQ==|YWI=");
  // A "|" inside a path stays inside its field.
  EXPECT_EQ(start_request("/x|y", "/m"), "START|L3h8eQ==|L20=");
}

TEST(PipeConfigTest, SocketPathComesFromTheEnvironment) {
  ::setenv(kSocketVariable, "/tmp/elsewhere.sock", 1);
  // The variable is read on each call and not remembered, as the return to the default after
  // unsetenv shows.
  EXPECT_EQ(pipe_config().socket_path, "/tmp/elsewhere.sock");
  ::unsetenv(kSocketVariable);
  EXPECT_EQ(pipe_config().socket_path, kDefaultSocketPath);
}

TEST(PipeClient, WrappersSendTheirRequestsAndReadThePayload) {
  ScriptedServer server([](const std::string& request) {
    using A = ScriptedServer::Answer;
    if (request == "STATUS") return A{A::Kind::Reply, "OK|Running|4242"};
    if (request == "STOP") return A{A::Kind::Reply, "OK|Stopped"};
    // Whatever is neither STATUS nor STOP gets the error, here the START request. Its text must
    // come back without the "ERR|" prefix.
    return A{A::Kind::Reply, "ERR|Config file not found: /nowhere.yaml"};
  });
  auto status = query_status(server.config());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, "Running|4242");
  EXPECT_TRUE(stop_core_via_service(server.config()).ok());
  auto started = start_core_via_service("/nowhere.yaml", "/opt/core/mihomo", server.config());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Config file not found: /nowhere.yaml");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"STATUS", "STOP", start_request("/nowhere.yaml", "/opt/core/mihomo")}));
}

TEST(PipeClient, MissingServiceFailsAtOnce) {
  auto reply = send_request("VERSION", missing_socket());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to connect to service: No such file or directory (os error 2)");
  auto stopped = stop_core_via_service(missing_socket());
  ASSERT_FALSE(stopped.ok());
  // The wrapper passes a connection error on unchanged and does not treat it as an unexpected
  // reply.
  EXPECT_EQ(stopped.error(), reply.error());
}

// send_request returns the raw text, so an empty reply is a success at that level. The prefix
// rule, applied by query_status, is what turns it into an error.
TEST(PipeClient, ServerThatClosesWithoutReplyIsAnUnexpectedEmptyReply) {
  ScriptedServer server([](const std::string&) { return ScriptedServer::Answer{ScriptedServer::Answer::Kind::Close, ""}; });
  auto reply = send_request("STATUS", server.config());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "");
  auto status = query_status(server.config());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Unexpected response: ");
}

TEST(PipeClient, SilentServerTimesOutInsteadOfHanging) {
  ScriptedServer server([](const std::string&) { return ScriptedServer::Answer{ScriptedServer::Answer::Kind::Silent, ""}; });
  const auto start = std::chrono::steady_clock::now();
  auto reply = send_request("STATUS", server.config(300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to read response: Connection timed out (os error 110)");
  // The bound is 50 ms under the 300 ms limit, to allow for coarse timers.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST(PipeClient, LongReplyIsCutToOneReadAndBadBytesAreReplaced) {
  // The reply is 5003 bytes long, more than one read returns. The text is declared before the
  // server because the script refers to it from the server's thread until the server is destroyed.
  std::string big = "OK|" + std::string(5000, 'x');
  ScriptedServer server([&](const std::string& request) {
    using A = ScriptedServer::Answer;
    if (request == "STATUS") return A{A::Kind::Reply, "OK|St\xffopped"};
    return A{A::Kind::Reply, big};
  });
  auto status = query_status(server.config());
  ASSERT_TRUE(status.ok());
  // The byte ff is not valid UTF-8 and becomes the three bytes of U+FFFD, while the text around it
  // is kept.
  EXPECT_EQ(*status, "St\xEF\xBF\xBDopped");
  auto reply = send_request("VERSION", server.config());
  ASSERT_TRUE(reply.ok());
  EXPECT_LE(reply->size(), kMaxMessage);
  EXPECT_TRUE(reply->starts_with("OK|xxx"));
}

// Base64 makes 5336 characters of the 4000-byte path, which is over the message limit. The client
// reports the system's own text for a message that is too long, and nothing reaches the server's
// record.
TEST(PipeClient, OversizedRequestIsRefusedBeforeSending) {
  ScriptedServer server(always("OK|Started"));
  auto started = start_core_via_service(std::string(4000, 'c'), "/opt/core/mihomo", server.config());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to send request: Message too long (os error 90)");
  EXPECT_TRUE(server.requests().empty());
}

TEST(PipeClient, ABusyServiceIsAskedAgainWithinTheTimeLimit) {
  // Atomic because the script counts on the server's thread, and declared before the server so
  // that it outlives that thread.
  std::atomic<int> turned_away{0};
  ScriptedServer server([&](const std::string&) {
    using A = ScriptedServer::Answer;
    if (turned_away < 3) {
      ++turned_away;
      return A{A::Kind::Reply, "ERR|Service busy, try again"};
    }
    return A{A::Kind::Reply, "OK|Stopped"};
  });
  EXPECT_TRUE(stop_core_via_service(server.config()).ok());
  // Three busy replies and one success make four requests. The server reads only once per
  // connection, so each retry has to connect anew.
  EXPECT_EQ(server.requests(), (std::vector<std::string>(4, "STOP")));
}

TEST(PipeClient, AServiceBusyForTheWholeTimeLimitIsAFailure) {
  ScriptedServer server(always("ERR|Service busy, try again"));
  const auto start = std::chrono::steady_clock::now();
  // The time limit covers all tries together and does not start again with each busy reply. When
  // it runs out, the last busy text is returned as the error.
  auto status = query_status(server.config(1s));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Service busy, try again");
  EXPECT_GE(server.requests().size(), 3u);
  // The bound leaves room for giving up a little before the full second.
  EXPECT_GE(took, 850ms);
  EXPECT_LT(took, 3s);
}

TEST(PipeClient, AFullListenQueueIsRetriedUntilTheTimeLimit) {
  char dir_template[] = "/tmp/tv-pipe-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string path = dir + "/service.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The smallest backlog is asked for, so that a few waiting connections fill the queue.
  ASSERT_EQ(::listen(listener, 0), 0);
  // Fill the queue of a listener that accepts nobody.
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    // Without SOCK_NONBLOCK the connect that finds the queue full would block forever, since
    // nobody accepts. Its failure is the sign that the queue is full, and 64 is just an upper
    // bound for the loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      break;
    }
    // The descriptors stay open until the client has been tested, so that the queue remains
    // filled.
    queued.push_back(fd);
  }
  PipeConfig config;
  config.socket_path = path;
  config.io_timeout = 400ms;
  const auto start = std::chrono::steady_clock::now();
  auto reply = send_request("VERSION", config);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply.ok());
  // A full queue is reported as error 11, and unlike a missing socket it is tried again until the
  // 400 ms have passed.
  EXPECT_EQ(reply.error(), "Failed to connect to service: Resource temporarily unavailable (os error 11)");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  for (int fd : queued) ::close(fd);
  ::close(listener);
  std::filesystem::remove_all(dir);
}

// Readiness means only that something answers, so an error reply to VERSION is enough and no
// second request follows.
TEST(ServiceReadiness, AnyReplyCountsEvenAnError) {
  ScriptedServer server(always("ERR|Unknown command: VERSION"));
  EXPECT_TRUE(wait_for_service_ipc(server.config()).ok());
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"VERSION"}));
}

// The waits between attempts double, from 0.1 to 0.2 to 0.4 seconds, and each attempt fails at
// once because the socket is missing.
TEST(ServiceReadiness, NoServiceGivesUpAfterTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto ready = wait_for_service_ipc(missing_socket());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(ready.ok());
  // Attempts at about 0, 0.1, 0.3 and 0.7 s; the fifth would start after the 1 s limit.
  EXPECT_EQ(ready.error(), "Service IPC not ready after 4 attempts (1s). Pipe: " + missing_socket().socket_path);
  // The fourth attempt ends at about 0.7 seconds, so this shows that the remaining time is waited
  // out before giving up.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace tv::service
