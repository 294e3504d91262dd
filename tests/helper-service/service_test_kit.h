// Shared pieces of the helper service's tests: private folders, the built programs, and a client
// that does one exchange on the service's socket.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "utils/result.h"

namespace tv::service::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under $TMPDIR (or /tmp), open to everyone for reading, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tv-service-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
    fs::permissions(path_, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline fs::path bin_dir() {
  const char* dir = std::getenv("TV_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

// The stand-in programs (core, service manager) are kept apart from the product's.
inline fs::path standin_dir() {
  const char* dir = std::getenv("TV_STANDIN_DIR");
  return dir != nullptr ? dir : ".";
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A connection to the service's socket, retried until `limit` passes.
inline int connect_to(const std::string& socket_path, std::chrono::milliseconds limit = 5s) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  int fd = -1;
  wait_until(
      [&] {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
        ::close(fd);
        fd = -1;
        return false;
      },
      limit);
  return fd;
}

// Reads the reply on `fd` until the service closes, then closes `fd`.
inline Result<std::string> read_reply(int fd, std::chrono::milliseconds limit = 5s) {
  const timeval tv{.tv_sec = limit.count() / 1000, .tv_usec = (limit.count() % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // A reset after the reply (the service closed with input unread) ends the reply as a close does.
  if (n < 0 && !(errno == ECONNRESET && !reply.empty())) return fail("read failed or timed out");
  return reply;
}

// One exchange as the client does it: write the request, shut the sending side, read the reply
// until the service closes.
inline Result<std::string> exchange(const std::string& socket_path, std::string_view request,
                                    std::chrono::milliseconds limit = 5s) {
  const int fd = connect_to(socket_path, limit);
  if (fd < 0) return fail("could not connect");
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    // A service that turned the connection away before the request went out may have said why.
    auto said = read_reply(fd, limit);
    if (said && !said->empty()) return said;
    return fail("could not send");
  }
  ::shutdown(fd, SHUT_WR);
  return read_reply(fd, limit);
}

// Connects and closes at once, again and again, for `span`: a flood of connections that bring nothing.
// Answers how many were made.
inline long long flood_empty_connections(const std::string& socket_path, std::chrono::milliseconds span) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  long long made = 0;
  for (const auto until = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < until;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) ++made;
    ::close(fd);
  }
  return made;
}

// Runs `body` in a forked child with all its ids set to `uid` and returns what it wrote to the
// descriptor it is given; "child failed" when the ids could not be taken.
inline std::string as_user(uid_t uid, const std::function<void(int out)>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "child failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    body(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

// The reply to `request` asked as `uid`.
inline std::string ask_as(uid_t uid, const std::string& socket_path, std::string_view request) {
  return as_user(uid, [&](int out) {
    const std::string reply = exchange(socket_path, request).value_or("no reply");
    [[maybe_unused]] auto n = ::write(out, reply.data(), reply.size());
  });
}

}  // namespace tv::service::test
