#include "ipc_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "utils/files.h"
#include "service_log.h"
#include "utils/result.h"

namespace tv::service {
namespace {

using Clock = std::chrono::steady_clock;

// More silent connections than this and the oldest is dropped, so a flood cannot exhaust descriptors.
constexpr size_t kMaxWaitingClients = 64;

struct Waiting {
  UniqueFd fd;
  Caller caller;
  Clock::time_point deadline;
};

// The socket's folder must be ours and writable by nobody else, so nobody can swap the socket.
Status ensure_socket_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return fail("socket folder " + folder.string() + " is not a folder that only this user can write");
  }
  return {};
}

Result<UniqueFd> listen_on(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());

  const std::filesystem::path socket_path(path);
  if (auto folder = ensure_socket_folder(socket_path.parent_path()); !folder) return fail(folder.error());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("something other than a socket is at " + path);
    ::unlink(path.c_str());  // left behind by an earlier run
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(os_error_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return fail(os_error_text(errno));
  // Every local user may talk to the service; who they are is checked per connection.
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), 16) != 0) return fail(os_error_text(errno));
  return fd;
}

std::optional<Caller> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return std::nullopt;
  return Caller{.uid = cred.uid, .pid = cred.pid};
}

// Writes the whole reply unless the client stops taking it before the deadline.
Status write_reply(int fd, std::string_view reply, Clock::time_point deadline) {
  while (!reply.empty()) {
    const ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (n > 0) {
      reply.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(os_error_text(errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) return fail("timed out");
  }
  return {};
}

int poll_timeout_ms(const std::deque<Waiting>& waiting) {
  if (waiting.empty()) return -1;
  auto first = waiting.front().deadline;
  for (const auto& w : waiting) first = std::min(first, w.deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

class ServeLoop {
 public:
  ServeLoop(const RequestHandler& handler, std::chrono::milliseconds io_timeout)
      : handler_(handler), io_timeout_(io_timeout) {}

  void run(int listen_fd, int wake_fd, const std::atomic<bool>& running) {
    while (running.load()) {
      std::vector<pollfd> fds{{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
      for (const auto& w : waiting_) fds.push_back({w.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), poll_timeout_ms(waiting_)) < 0 && errno != EINTR) {
        log_ipc("poll failed, error: " + os_error_text(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (fds[0].revents != 0) drain(wake_fd);
      if (!running.load()) break;
      serve_ready(fds, running);
      drop_expired();
      if (fds[1].revents != 0) accept_all(listen_fd);
    }
  }

 private:
  static void drain(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof(count));
  }

  void accept_all(int listen_fd) {
    for (;;) {
      UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) {
        if (errno != EAGAIN && errno != EINTR) log_ipc("accept failed, error: " + os_error_text(errno));
        if (errno != EINTR) return;
        continue;
      }
      if (++iteration_ == 1 || iteration_ % 100 == 0) log_ipc("IPC loop iteration " + std::to_string(iteration_));
      log_ipc("Client connected");
      const auto caller = peer_of(fd.get());
      if (!caller) {
        log_ipc("Could not identify the client, error: " + os_error_text(errno));
        log_ipc("Client disconnected");
        continue;
      }
      if (waiting_.size() >= kMaxWaitingClients) {
        waiting_.pop_front();
        log_ipc("Too many waiting clients; dropped the oldest");
      }
      waiting_.push_back(Waiting{std::move(fd), *caller, Clock::now() + io_timeout_});
    }
  }

  void serve_ready(const std::vector<pollfd>& fds, const std::atomic<bool>& running) {
    std::vector<int> ready;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents != 0) ready.push_back(fds[i].fd);
    }
    for (int fd : ready) {
      if (!running.load()) return;
      auto it = std::find_if(waiting_.begin(), waiting_.end(), [fd](const Waiting& w) { return w.fd.get() == fd; });
      Waiting client = std::move(*it);
      waiting_.erase(it);
      serve(client);
      log_ipc("Client disconnected");
    }
  }

  void serve(const Waiting& client) {
    char buffer[kMaxRequestBytes];
    ssize_t n;
    do {
      n = ::recv(client.fd.get(), buffer, sizeof(buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      const int error = n < 0 ? errno : 0;
      log_ipc("Read failed or empty, bytes_read=0, error=" + (error != 0 ? os_error_text(error) : std::string("none")));
      return;
    }
    const std::string reply = handler_(std::string_view(buffer, static_cast<size_t>(n)), client.caller);
    log_ipc("Sending response: " + reply);
    if (auto written = write_reply(client.fd.get(), reply, Clock::now() + io_timeout_); !written) {
      log_ipc("Write failed, error: " + written.error());
    }
    discard_unread(client.fd.get());
  }

  // Closing with unread input would reset the connection before the client reads its reply, so
  // whatever is already waiting beyond the request is read and dropped first.
  static void discard_unread(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[kMaxRequestBytes];
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0; ++i) {
    }
  }

  void drop_expired() {
    const auto now = Clock::now();
    std::erase_if(waiting_, [&](const Waiting& w) {
      if (w.deadline > now) return false;
      log_ipc("Client sent no request in time");
      log_ipc("Client disconnected");
      return true;
    });
  }

  const RequestHandler& handler_;
  std::chrono::milliseconds io_timeout_;
  std::deque<Waiting> waiting_;
  long long iteration_ = 0;
};

}  // namespace

IpcServer::IpcServer(std::string socket_path, std::chrono::milliseconds io_timeout, RequestHandler handler)
    : socket_path_(std::move(socket_path)),
      io_timeout_(io_timeout),
      handler_(std::move(handler)),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void IpcServer::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_.get(), &one, sizeof(one));
}

void IpcServer::run(const std::atomic<bool>& running) {
  log_service("IPC server thread started");
  log_ipc("IPC server starting, socket: " + socket_path_);
  UniqueFd listener;
  while (running.load() && !listener.valid()) {
    auto made = listen_on(socket_path_);
    if (made) {
      listener = std::move(*made);
      log_ipc("Socket created: root has full access, every local user may read and write; callers are identified");
      log_ipc("Socket created successfully, waiting for client...");
      break;
    }
    log_ipc("Failed to create socket, error: " + made.error());
    pollfd p{.fd = wake_fd_.get(), .events = POLLIN, .revents = 0};
    ::poll(&p, 1, 100);
  }
  if (listener.valid()) {
    ServeLoop(handler_, io_timeout_).run(listener.get(), wake_fd_.get(), running);
    ::unlink(socket_path_.c_str());
  }
  log_ipc("IPC server stopped");
  log_service("IPC server thread exiting");
}

}  // namespace tv::service
