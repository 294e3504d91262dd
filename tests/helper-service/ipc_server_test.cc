/*
 * Runs a real IpcServer on a Unix socket in a temporary folder and judges it by its replies, its
 * timing and the text of its log. start() builds the server and runs its loop on a second thread,
 * while the tests act as clients from the main thread, from further threads or from a forked
 * child. Counted log lines are written only when a burst of like connections ends, so several
 * checks poll the log instead of reading it once. The loop uses members of the fixture, so stop()
 * has to join its thread before the fixture goes, which TearDown sees to.
 */
#include "ipc_server.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <deque>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "service_log.h"
#include "service_test_kit.h"

namespace tv::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A server on a private socket whose handler echoes what it got and who sent it.
class IpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_path(dir / "service.log"); }
  void TearDown() override { stop(); }

  // With `routine`, requests beginning "STATUS" are counted rather than logged.
  void start(std::chrono::milliseconds io_timeout = 2s, bool routine = false) {
    // Stays empty without `routine`; the server then has no check to pass, and STATUS is logged
    // like other requests.
    RoutineCheck check;
    if (routine) check = [](std::string_view request) { return request.starts_with("STATUS"); };
    server = std::make_unique<IpcServer>(
        socket, io_timeout,
        [](std::string_view request, const Caller& caller) {
          // The reply gives the size of the request, the caller's uid and the first 16 bytes. A
          // request of 4096 times 'A' gives "OK|4096|<uid>|" and sixteen 'A's, so a request read
          // short shows in the number without the whole text coming back.
          return "OK|" + std::to_string(request.size()) + "|" + std::to_string(caller.uid) + "|" +
                 std::string(request.substr(0, 16));
        },
        check);
    thread = std::thread([this] { server->run(running); });
  }
  // A test may call this before TearDown does: after the join the thread is no longer joinable,
  // and the second call returns at once.
  void stop() {
    if (!thread.joinable()) return;
    // Cleared before the wake, so a loop roused by it finds the flag already false. In the other
    // order it could look too early and go back to waiting.
    running = false;
    server->wake();
    thread.join();
  }
  std::string log() const { return test::read_text(dir / "service.log"); }
  // Silent connections that take all of this user's places, once the server has them all (a further one is
  // refused; `probes_refused` counts those asked); none when it never does.
  std::vector<int> hold_every_place() {
    std::vector<int> silent;
    for (size_t i = 0; i < kMaxClientsPerUser; ++i) silent.push_back(test::connect_to(socket));
    const bool held = test::wait_until([&] {
      // Counted first and taken back unless the reply is the busy one, so the total stays the
      // number of probes refused. The server logs those refusals too, and a test that sums the log
      // has to add them.
      ++probes_refused;
      if (test::exchange(socket, "VERSION").value_or("failed") == kBusyReply) return true;
      --probes_refused;
      return false;
    });
    if (held) return silent;
    // Without a full house the connections are given back, and the empty result fails the caller's
    // size check.
    for (int fd : silent) ::close(fd);
    return {};
  }

  // Declared first because `socket` is built from it, and therefore destroyed last, after the
  // server and the thread.
  test::TempDir dir;
  std::string socket = (dir / "run" / "service.sock").string();
  std::atomic<bool> running{true};
  std::unique_ptr<IpcServer> server;
  std::thread thread;
  long long probes_refused = 0;
};

TEST_F(IpcServerTest, AnswersOneRequestPerConnectionAndNamesTheCaller) {
  start();
  EXPECT_EQ(test::exchange(socket, "VERSION").value_or("failed"), "OK|7|" + std::to_string(::geteuid()) + "|VERSION");
  EXPECT_EQ(test::exchange(socket, "STATUS").value_or("failed"), "OK|6|" + std::to_string(::geteuid()) + "|STATUS");
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  // Any local user may connect to the socket, while the folder around it is writable for its owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat((dir / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string text = log();
  // Each text starts at the bracket that closes the line's prefix, so the check does not depend on
  // what the prefix holds.
  for (const char* line : {"] IPC server thread started\n", "] [IPC] IPC loop iteration 1\n", "] [IPC] Client connected\n",
                           "] [IPC] Sending response: OK|7|", "] [IPC] Client disconnected\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(IpcServerTest, ASilentClientDoesNotHoldUpOthersAndIsDroppedInTime) {
  // The silent client's limit is far above the answer's bound, so a busy machine cannot blur the two.
  start(3s);
  const int silent = test::connect_to(socket);
  ASSERT_GE(silent, 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(test::exchange(socket, "VERSION", 2s).value_or("failed").substr(0, 5), "OK|7|");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  char byte;
  // Longer than the 3 s the server gives a silent client. If the server never closed the
  // connection, recv would fail after 8 s with -1 instead of hanging the test, and the check for 0
  // would tell the two apart.
  const timeval tv{.tv_sec = 8, .tv_usec = 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed by the service, without a reply
  ::close(silent);
  // Counted, and told once the user has gone a while without another.
  EXPECT_TRUE(test::wait_until(
      [&] { return log().find("Connections from uid " + std::to_string(::geteuid()) + " sent no request in time: 1 in ") !=
                   std::string::npos; },
      15s));
}

TEST_F(IpcServerTest, ARequestEndsAtItsLineFeedOrTheClientsShutdownWithin4096Bytes) {
  start();
  // Connects and leaves without a byte. It is the one connection here that ends before a whole
  // request, hence the count of exactly 1 at the end.
  const int quitter = test::connect_to(socket);
  ::close(quitter);
  const std::string uid = std::to_string(::geteuid());
  // The limit applies to the request without its line feed: 4096 bytes and a line feed pass, 4097
  // bytes without one are refused.
  const struct {
    std::string request, reply;
  } cases[] = {
      {"STOP", "OK|4|" + uid + "|STOP"},
      {"STATUS\nignored after the line feed", "OK|6|" + uid + "|STATUS"},
      {std::string(4096, 'A'), "OK|4096|" + uid + "|" + std::string(16, 'A')},
      {std::string(4096, 'A') + "\n", "OK|4096|" + uid + "|" + std::string(16, 'A')},
      {std::string(4097, 'A'), "ERR|Request longer than 4096 bytes"},
      // Far more than the socket takes at once: the client still gets its answer, not a reset.
      {std::string(1 << 20, 'A'), "ERR|Request longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    // A failure prints the size only, as one of the requests is a megabyte long.
    EXPECT_EQ(test::exchange(socket, c.request).value_or("failed"), c.reply) << c.request.size();
  }
  // The words on both sides of the number are part of the search, so a count of 1 cannot be
  // mistaken for 10 or 11.
  EXPECT_TRUE(test::wait_until([&] {
    return log().find("Connections from uid " + std::to_string(::geteuid()) + " closed before a whole request: 1 in ") !=
           std::string::npos;
  }));
}

TEST_F(IpcServerTest, ARequestWrittenInPiecesIsReadWhole) {
  start();
  const int fd = test::connect_to(socket);
  ASSERT_GE(fd, 0);
  // With MSG_NOSIGNAL a connection already closed by the server fails the assertion instead of
  // killing the test with SIGPIPE.
  ASSERT_EQ(::send(fd, "VERS", 4, MSG_NOSIGNAL), 4);
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  // Zero means that in 200 ms there was neither a reply nor a close, since either of them would
  // make the descriptor readable.
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "answered half a request";
  ASSERT_EQ(::send(fd, "ION\n", 4, MSG_NOSIGNAL), 4);  // a line feed ends it without a shutdown
  EXPECT_EQ(test::read_reply(fd).value_or("failed"), "OK|7|" + std::to_string(::geteuid()) + "|VERSION");
}

TEST_F(IpcServerTest, OneUserCannotHoldMoreThanItsShareOfWaitingConnections) {
  start();
  std::vector<int> silent = hold_every_place();
  EXPECT_EQ(silent.size(), kMaxClientsPerUser);
  EXPECT_EQ(test::exchange(socket, "VERSION").value_or("failed"), "ERR|Service busy, try again");
  // Only root can act as another uid. That user is still answered while this one's places are
  // full, so the limit is per user and not for the server as a whole.
  if (::geteuid() == 0) {
    EXPECT_EQ(test::ask_as(4343, socket, "VERSION"), "OK|7|4343|VERSION");
  }
  for (int fd : silent) ::close(fd);
  // The places are free only once the server has noticed the closed connections, so the first
  // attempts may still be refused.
  EXPECT_TRUE(test::wait_until(
      [&] { return test::exchange(socket, "VERSION").value_or("failed").starts_with("OK|7|"); }));
}

// The "No room" lines of the log, and the connections they count together.
std::pair<int, long long> refusal_lines(const std::string& text, uid_t uid) {
  // The colon directly after the uid keeps a search for uid 434 from matching the lines of uid
  // 4343.
  const std::string head = "No room for another connection from uid " + std::to_string(uid) + ": ";
  int lines = 0;
  long long refused = 0;
  for (size_t at = 0; (at = text.find(head, at)) != std::string::npos; at += head.size()) {
    ++lines;
    // stoll stops at the first character that is not a digit: from "300 refused in 2 s" it takes
    // 300.
    refused += std::stoll(text.substr(at + head.size()));
  }
  return {lines, refused};
}

TEST_F(IpcServerTest, RefusedConnectionsAreOneLinePerBurstWithTheirCount) {
  start(60s);  // the silent connections hold their places for the whole test
  std::vector<int> silent = hold_every_place();
  ASSERT_EQ(silent.size(), kMaxClientsPerUser);
  // The refused probe of hold_every_place is in the log as well, so with one such probe the lines
  // have to add up to 301.
  constexpr int kRefused = 300;
  for (int i = 0; i < kRefused; ++i) {
    ASSERT_EQ(test::exchange(socket, "VERSION").value_or("failed"), "ERR|Service busy, try again");
  }
  // The line comes once the burst is over.
  ASSERT_TRUE(test::wait_until([&] { return refusal_lines(log(), ::geteuid()).second == kRefused + probes_refused; }));
  const auto [lines, refused] = refusal_lines(log(), ::geteuid());
  // A pause between two attempts can split the burst, so a few lines are allowed; a line for each
  // refusal would make over 300.
  EXPECT_LE(lines, 3) << log();
  EXPECT_NE(log().find(" refused in "), std::string::npos);
  for (int fd : silent) ::close(fd);
}

// The counts of the log's lines that begin with `head` and go on with a number, in the log's order.
std::vector<long long> counted(const std::string& text, const std::string& head) {
  std::vector<long long> counts;
  for (size_t at = 0; (at = text.find(head, at)) != std::string::npos; at += head.size()) {
    // Throws when no number follows `head`, so `head` has to reach right up to the digits.
    counts.push_back(std::stoll(text.substr(at + head.size())));
  }
  return counts;
}

// Matches do not overlap, as the search goes on behind the whole match. `what` must not be empty,
// or the position would never move.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST_F(IpcServerTest, TheStatusWatchIsCountedOneLinePerBurstAndReplyInTheLogsOrder) {
  start(2s, true);
  const std::string uid = std::to_string(::geteuid());
  ASSERT_EQ(test::exchange(socket, "VERSION").value_or("failed"), "OK|7|" + uid + "|VERSION");
  // Each of these answers as a routine exchange does; a changed reply starts a burst of its own.
  const struct {
    std::string request;
    int times;
  } watch[] = {{"STATUS", 300}, {"STATUS x", 200}, {"STATUS", 100}};
  // "STATUS x" also begins with STATUS and is counted, but its 8 bytes turn the reply from
  // "OK|6|..." into "OK|8|...". Going back to "STATUS" begins a third burst and does not add to
  // the first, which gives 300, 200 and 100.
  for (const auto& w : watch) {
    for (int i = 0; i < w.times; ++i) {
      ASSERT_EQ(test::exchange(socket, w.request).value_or("failed"),
                "OK|" + std::to_string(w.request.size()) + "|" + uid + "|" + w.request);
    }
  }
  // A request that is logged tells the bursts before its own lines.
  ASSERT_EQ(test::exchange(socket, "STOP").value_or("failed"), "OK|4|" + uid + "|STOP");
  // Read once, without polling: the lines of STOP, and so the bursts told before them, are
  // expected in the log by the time its reply arrives.
  const std::string text = log();
  const std::string head = "] [IPC] STATUS from uid " + uid + " answered ";
  EXPECT_EQ(counted(text, head), (std::vector<long long>{300, 200, 100})) << text;
  EXPECT_NE(text.find(" s: OK|8|" + uid + "|STATUS x\n"), std::string::npos) << text;
  EXPECT_LT(text.rfind(head), text.rfind("] [IPC] Client connected\n"));
  // The two are the VERSION at the start and the STOP at the end.
  EXPECT_EQ(occurrences(text, "] [IPC] Client connected\n"), 2u) << "the watch's exchanges write no lines of their own";
  EXPECT_EQ(occurrences(text, "Sending response: OK|6|"), 0u);
  EXPECT_LT(text.size(), 2000u) << text;
}

TEST_F(IpcServerTest, AFloodOfEmptyConnectionsIsCountedNotLoggedOneByOne) {
  start();
  constexpr int kEmpty = 2000;
  for (int i = 0; i < kEmpty; ++i) {
    const int fd = test::connect_to(socket);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Taken and found closed, or, while the server had not read the earlier ones yet, refused for want of room.
  const std::string uid = std::to_string(::geteuid());
  const std::string head = "] [IPC] Connections from uid " + uid + " closed before a whole request: ";
  const std::string refused = "] [IPC] No room for another connection from uid " + uid + ": ";
  // The start value 0LL makes the sum a long long; a plain 0 would add up in int.
  const auto sum = [](const std::vector<long long>& counts) { return std::accumulate(counts.begin(), counts.end(), 0LL); };
  ASSERT_TRUE(test::wait_until([&] {
    const std::string text = log();
    // How the 2000 split between the two kinds depends on timing, say 1900 found closed and 100
    // refused, so only their sum is fixed.
    return sum(counted(text, head)) + sum(counted(text, refused)) == kEmpty;
  })) << log();
  const std::string text = log();
  EXPECT_LE(counted(text, head).size() + counted(text, refused).size(), 4u) << text;
  EXPECT_EQ(occurrences(text, "Client connected"), 0u);
  EXPECT_EQ(occurrences(text, "IPC loop iteration"), 0u);
  EXPECT_LT(text.size(), 2000u) << text;
}

TEST_F(IpcServerTest, AFloodOfRequestsKeepsTheLogAndItsOlderFileUnderAMegabyte) {
  start();
  const fs::path older = rotated_log_path((dir / "service.log").string());
  // Until the log has turned over twice: the older file then holds a full log's worth, and so may the log.
  ino_t first_turn = 0;
  bool turned_twice = false;
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flooders;
  for (int t = 0; t < 4; ++t) {
    flooders.emplace_back([&] {
      while (flooding.load()) (void)test::exchange(socket, "VERSION");
    });
  }
  // A turnover puts a new file at the older path. The first inode seen there marks the first
  // turnover, and a different one shows that another file has taken its place. Until the first
  // turnover stat fails and the wait goes on.
  turned_twice = test::wait_until(
      [&] {
        struct stat st {};
        if (::stat(older.c_str(), &st) != 0) return false;
        if (first_turn == 0) first_turn = st.st_ino;
        return st.st_ino != first_turn;
      },
      120s);
  // The flag ends the flooders' loops and has to be cleared before the joins. The joins come
  // before the assertion, because leaving the test with joinable threads would end the program.
  flooding = false;
  for (auto& f : flooders) f.join();
  ASSERT_TRUE(turned_twice);
  const auto current = fs::file_size(dir / "service.log");
  const auto kept = fs::file_size(older);
  EXPECT_LE(current, kMaxLogBytes);
  EXPECT_LE(kept, kMaxLogBytes);
  EXPECT_LT(current + kept, 1'000'000u);
}

TEST_F(IpcServerTest, AFloodOfSilentConnectionsFromOneUserStarvesNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to flood as another user";
  start();
  // Nothing is ever written to this pipe. When the parent closes its end, the child's poll reports
  // the hang-up and the child exits, which also happens if the parent dies.
  int stop_pipe[2];
  ASSERT_EQ(::pipe(stop_pipe), 0);
  int started_pipe[2];
  ASSERT_EQ(::pipe(started_pipe), 0);
  const pid_t flooder = ::fork();
  if (flooder == 0) {
    ::close(stop_pipe[1]);
    ::close(started_pipe[0]);
    // The group goes first, since a process that has given up uid 0 may no longer change its
    // groups. On failure _exit leaves without running the parent's exit handlers in the child.
    if (::setresgid(4343, 4343, 4343) != 0 || ::setresuid(4343, 4343, 4343) != 0) ::_exit(2);
    std::deque<int> held;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    bool told = false;
    for (;;) {
      pollfd p{.fd = stop_pipe[0], .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 0) != 0) ::_exit(0);
      // Non-blocking, so that a connect to a full queue fails at once and the flood goes on
      // instead of stalling.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        held.push_back(fd);
      } else {
        ::close(fd);
      }
      // The oldest connection is dropped beyond 400, which bounds the child's descriptors while it
      // keeps up the pressure.
      if (held.size() > 400) {
        ::close(held.front());
        held.pop_front();
      }
      if (!told && held.size() >= 100) {
        told = true;
        [[maybe_unused]] auto n = ::write(started_pipe[1], "x", 1);
      }
    }
  }
  ::close(stop_pipe[0]);
  ::close(started_pipe[1]);
  char byte;
  // Waits until the flood holds 100 connections. If the child exits before that, its end closes
  // and read returns 0, which fails here instead of hanging.
  ASSERT_EQ(::read(started_pipe[0], &byte, 1), 1);
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    if (test::exchange(socket, "VERSION", 5s).value_or("failed").starts_with("OK|7|0|")) ++answered;
  }
  ::close(stop_pipe[1]);
  ::close(started_pipe[0]);
  ::waitpid(flooder, nullptr, 0);
  EXPECT_EQ(answered, 20);
  // Every refused connection of the flood is counted, in a line or two rather than one per hundred.
  EXPECT_TRUE(test::wait_until([&] { return refusal_lines(log(), 4343).first > 0; }));
  const auto [lines, refused] = refusal_lines(log(), 4343);
  EXPECT_LE(lines, 3) << log();
  EXPECT_GT(refused, 0);
}

TEST_F(IpcServerTest, StopsPromptlyWhileAClientWaitsAndRemovesTheSocket) {
  start();
  // An answer shows that the loop is running and the socket exists before the stop is timed.
  ASSERT_TRUE(test::exchange(socket, "VERSION").ok());
  const int silent = test::connect_to(socket);
  const auto before = std::chrono::steady_clock::now();
  stop();
  // The client's own time limit is 2 s here too, so a stop that sat out that limit would hardly
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  ::close(silent);
  EXPECT_FALSE(fs::exists(socket));
  const std::string text = log();
  const size_t stopped = text.find("] [IPC] IPC server stopped\n");
  ASSERT_NE(stopped, std::string::npos);
  // The last "] " in the log must be the one that begins the exit line, so nothing may be logged
  // after it.
  EXPECT_EQ(text.find("] IPC server thread exiting\n", stopped), text.rfind("] ") );
}

TEST_F(IpcServerTest, RefusesASocketFolderOthersCanWrite) {
  fs::create_directories(dir / "run");
  // In a folder open to everyone another user could replace the socket, so the server must not
  // create one there.
  fs::permissions(dir / "run", fs::perms(0777));
  start();
  EXPECT_TRUE(test::wait_until([&] { return log().find("Failed to create socket, error: ") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(socket));
  stop();
}

}  // namespace
}  // namespace tv::service
