/*
 * Decides by a non-blocking file lock which process is the running instance, and lets later ones
 * reach it over a Unix socket. The newcomer sends "show\n"; the listener's thread runs the
 * callback and replies "ok\n". acquire() must have given true before listen(), which starts the
 * thread running serve(). stop() wakes that thread through a pipe and joins it before closing the
 * descriptors it polls, and the lock is let go last.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_context.h"
#include "platform/dirs.h"
#include "utils/files.h"

namespace tv::shell {

namespace {

constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "ok\n";
constexpr auto kPeerTimeout = std::chrono::seconds(2);
// With the retry pause below, this gives a starting listener about 20 x 100 ms = 2 s to appear.
constexpr int kConnectAttempts = 20;  // the running instance may still be starting its listener
constexpr auto kConnectRetry = std::chrono::milliseconds(100);

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // Equality is refused too, to leave room for the terminating zero: with Linux's 108-byte
  // sun_path the longest path is 107 bytes.
  if (text.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Bounds each receive and send. Without it a peer that connects and stays silent would hold the
// serving thread, and with it the join in stop().
void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The kernel supplies these credentials, not the peer; a failed query counts as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Reads up to `want` bytes (or until the peer stops sending).
std::string read_some(int fd, std::size_t want) {
  std::string data(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::recv(fd, data.data() + got, want - got, 0);
    // Zero means the peer closed, a negative value an error or timeout. Either way the short text
    // then fails the caller's comparison.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

bool send_all(int fd, std::string_view data) {
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process. A partial send counts as failure.
  return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The reset makes a repeated close do nothing, so stop() can run by hand and again in the
  // destructor.
  fd = -1;
}

}  // namespace

std::filesystem::path default_instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / app::kAppIdentifier;
  // The temp folder may be shared between users, so the user id keeps their instance folders
  // apart.
  return platform::temp_dir() / (std::string(app::kAppIdentifier) + "-" + std::to_string(getuid()));
}

std::string second_start_line(bool answered) {
  const std::string product(app::kProductName);
  return answered ? product + " is already running: its window has been brought to the front."
                  : product + " is already running but did not answer: its window could not be shown.";
}

bool notify_running_instance(const std::filesystem::path& socket_file) {
  auto address = socket_address(socket_file);
  if (!address) return false;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // Each attempt needs a new socket, as the state of one whose connect failed is unspecified.
    // Only connecting is retried: once connected, the outcome of the exchange is final.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
      set_timeouts(fd);
      const bool confirmed = peer_is_same_user(fd) && send_all(fd, kRequest) && read_some(fd, kAnswer.size()) == kAnswer;
      ::close(fd);
      return confirmed;
    }
    ::close(fd);
    std::this_thread::sleep_for(kConnectRetry);
  }
  return false;
}

SingleInstance::SingleInstance(std::filesystem::path dir) : dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
  stop();
  close_fd(lock_fd_);
}

Result<bool> SingleInstance::acquire() {
  if (auto made = ensure_private_dir(dir_); !made) return fail("instance folder: " + made.error().message);
  const auto lock_file = dir_ / "instance.lock";
  // The lock belongs to the open file, so a child program inheriting the descriptor would keep it
  // locked after this process ends; O_CLOEXEC prevents that.
  lock_fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return fail("instance lock: " + os_error_text(errno));
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // Saved first, because closing the descriptor may change errno.
  const int err = errno;
  close_fd(lock_fd_);
  // EWOULDBLOCK alone means that another process holds the lock; other errors are failures, not a
  // second instance.
  if (err != EWOULDBLOCK) return fail("instance lock: " + os_error_text(err));
  answered_ = notify_running_instance(socket_path());
  return false;
}

Status SingleInstance::listen(std::function<void()> on_activate) {
  if (lock_fd_ < 0) return fail("not the running instance");
  auto address = socket_address(socket_path());
  if (!address) return fail(address.error());
  // We hold the lock, so a socket file left here belongs to an instance that is gone.
  ::unlink(socket_path().c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(os_error_text(errno));
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    const int err = errno;
    close_fd(listen_fd_);
    return fail(os_error_text(err));
  }
  // Started last, when the socket and the pipe both exist, since serve() reads those members
  // without a lock.
  thread_ = std::thread([this, fn = std::move(on_activate)] { serve(fn); });
  return {};
}

void SingleInstance::serve(std::function<void()> on_activate) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a stop wins over a waiting connection. The byte need not be
    // read, as the thread ends here.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    set_timeouts(peer);
    if (peer_is_same_user(peer) && read_some(peer, kRequest.size()) == kRequest) {
      // Runs before the answer, so "ok" means the callback has returned. If it takes longer than 2
      // s, the newcomer's receive times out and it reports no answer.
      on_activate();
      send_all(peer, kAnswer);
    }
    ::close(peer);
  }
}

void SingleInstance::stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &byte, 1);
    thread_.join();
  }
  // Only a process that opened the listener removes the socket file; a newcomer that failed to get
  // the lock must leave the running instance's file in place.
  if (listen_fd_ >= 0) ::unlink(socket_path().c_str());
  close_fd(listen_fd_);
  close_fd(wake_fds_[0]);
  close_fd(wake_fds_[1]);
}

}  // namespace tv::shell
