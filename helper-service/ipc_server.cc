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
#include <map>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "utils/files.h"
#include "request_text.h"
#include "routine_exchange.h"
#include "service_log.h"
#include "utils/result.h"

namespace tv::service {
namespace {

using Clock = std::chrono::steady_clock;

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
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) return fail(os_error_text(errno));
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

// A connection from its accept to its close: first its request is read, then, once answered, what
// is left of its input is read and dropped until it closes, so the client reads its reply instead
// of a reset. Its "Client connected" line waits until it brings a request that is not routine.
struct Client {
  UniqueFd fd;
  Caller caller;
  Clock::time_point deadline;
  std::string request;
  bool answered = false;
  bool ended = false;   // the client has shut its side down
  bool logged = false;  // its lines have begun
};

// The caller as the log's lines name it.
std::string who(uid_t uid) { return "uid " + std::to_string(uid); }

int poll_timeout_ms(const std::deque<Client>& clients, const ExchangeLog& log) {
  std::optional<Clock::time_point> first = log.next_end();
  for (const auto& c : clients) first = first ? std::min(*first, c.deadline) : c.deadline;
  if (!first) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

class ServeLoop {
 public:
  ServeLoop(const RequestHandler& handler, const RoutineCheck& routine, std::chrono::milliseconds io_timeout)
      : handler_(handler), routine_(routine), io_timeout_(io_timeout), log_(log_ipc, io_timeout) {}

  void run(int listen_fd, int wake_fd, const std::atomic<bool>& running) {
    while (running.load()) {
      std::vector<pollfd> fds{{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
      for (const auto& c : clients_) fds.push_back({c.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), poll_timeout_ms(clients_, log_)) < 0 && errno != EINTR) {
        log_.line("poll failed, error: " + os_error_text(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (fds[0].revents != 0) drain(wake_fd);
      if (!running.load()) break;
      serve_ready(fds, running);
      drop_expired();
      if (fds[1].revents != 0) accept_all(listen_fd);
      log_.end_due();
    }
    log_.end_all();
  }

 private:
  static void drain(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof(count));
  }

  void log_for(uid_t uid, std::string_view message) { log_.line_for(who(uid), message); }

  // Begins a connection's lines: the loop's iteration, counted over the connections that are logged.
  void open_lines(Client& client) {
    if (client.logged) return;
    client.logged = true;
    const uid_t uid = client.caller.uid;
    if (++iteration_ == 1 || iteration_ % 100 == 0) log_for(uid, "IPC loop iteration " + std::to_string(iteration_));
    log_for(uid, "Client connected");
  }

  void count(uid_t uid, Routine kind, std::string reply = {}) { log_.count(who(uid), kind, std::move(reply)); }

  size_t held_by(uid_t uid) const {
    return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(),
                                             [uid](const Client& c) { return c.caller.uid == uid; }));
  }

  // Makes room for a connection from `uid`, or says there is none: one user never holds more than
  // its share, and when all places are taken the user holding the most gives up its oldest.
  bool make_room_for(uid_t uid) {
    const size_t own = held_by(uid);
    if (own >= kMaxClientsPerUser) return false;
    if (clients_.size() < kMaxClients) return true;
    std::map<uid_t, size_t> held;
    for (const auto& c : clients_) ++held[c.caller.uid];
    const auto most = std::max_element(held.begin(), held.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most->second <= own + 1) return false;
    const uid_t holder = most->first;
    const auto oldest = std::find_if(clients_.begin(), clients_.end(),
                                     [holder](const Client& c) { return c.caller.uid == holder; });
    if (!oldest->answered) log_for(holder, "Dropped the oldest waiting connection of uid " + std::to_string(holder));
    clients_.erase(oldest);
    return true;
  }

  // Tells a connection there is no room now. Counted into its user's burst, so a flood cannot fill the log.
  void refuse_busy(UniqueFd fd, uid_t uid) {
    count(uid, Routine::Refused);
    [[maybe_unused]] const ssize_t n = ::send(fd.get(), kBusyReply, std::strlen(kBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd.get(), SHUT_WR);
    // A request already there is read and dropped, so closing does not reset the connection first.
    char sink[kMaxRequestBytes];
    for (int reads = 0; reads < 4 && ::recv(fd.get(), sink, sizeof(sink), MSG_DONTWAIT) > 0; ++reads) {
    }
  }

  // Takes what is queued, a bounded batch at a time, so a user who keeps connecting cannot keep the
  // loop from serving the requests that have already arrived.
  void accept_all(int listen_fd) {
    for (int batch = 0; batch < 128; ++batch) {
      UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) {
        if (errno != EAGAIN && errno != EINTR) log_.line("accept failed, error: " + os_error_text(errno));
        if (errno != EINTR) return;
        continue;
      }
      const auto caller = peer_of(fd.get());
      if (!caller) {
        const int error = errno;
        log_.line("Client connected");
        log_.line("Could not identify the client, error: " + os_error_text(error));
        log_.line("Client disconnected");
        continue;
      }
      if (!make_room_for(caller->uid)) {
        refuse_busy(std::move(fd), caller->uid);
        continue;
      }
      clients_.push_back(Client{std::move(fd), *caller, Clock::now() + io_timeout_, {}, false, false, false});
    }
  }

  void serve_ready(const std::vector<pollfd>& fds, const std::atomic<bool>& running) {
    std::vector<int> ready;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents != 0) ready.push_back(fds[i].fd);
    }
    for (int fd : ready) {
      if (!running.load()) return;
      auto it = std::find_if(clients_.begin(), clients_.end(), [fd](const Client& c) { return c.fd.get() == fd; });
      if (it == clients_.end()) continue;  // given up to make room
      if (!(it->answered ? discard_input(*it) : read_request(*it))) clients_.erase(it);
    }
  }

  // Reads what has arrived and answers once the request is whole; false when the connection is done.
  bool read_request(Client& client) {
    char buffer[kMaxRequestBytes + 1];
    int error = 0;
    while (!client.ended && client.request.size() <= kMaxRequestBytes &&
           client.request.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(client.fd.get(), buffer, kMaxRequestBytes + 1 - client.request.size(), 0);
      if (n > 0) {
        client.request.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        client.ended = true;
      } else if (errno != EINTR) {
        if (errno != EAGAIN) error = errno;
        break;
      }
    }
    const size_t newline = client.request.find('\n');
    if (newline != std::string::npos && newline <= kMaxRequestBytes) {
      client.request.resize(newline);
    } else if (client.request.size() > kMaxRequestBytes) {
      open_lines(client);
      log_for(client.caller.uid, "Request from uid " + std::to_string(client.caller.uid) + " is longer than " +
                                     std::to_string(kMaxRequestBytes) + " bytes");
      return answer(client, kTooLongReply);
    } else if (error != 0 || (client.ended && client.request.empty())) {
      count(client.caller.uid, Routine::NoRequest);
      return false;
    } else if (!client.ended) {
      return true;  // the rest is still on its way
    }
    if (routine_ && routine_(client.request)) return answer_routine(client);
    open_lines(client);
    return answer(client, handler_(client.request, client.caller));
  }

  bool answer(Client& client, const std::string& reply) {
    const uid_t uid = client.caller.uid;
    log_for(uid, "Sending response: " + escape_control(reply));
    if (auto written = write_reply(client.fd.get(), reply, Clock::now() + io_timeout_); !written) {
      log_for(uid, "Write failed, error: " + written.error());
    }
    ::shutdown(client.fd.get(), SHUT_WR);
    log_for(uid, "Client disconnected");
    return after_answer(client);
  }

  // The same exchange counted with the others of its user; only a failure to answer is logged.
  bool answer_routine(Client& client) {
    const std::string reply = handler_(client.request, client.caller);
    if (auto written = write_reply(client.fd.get(), reply, Clock::now() + io_timeout_); !written) {
      const uid_t uid = client.caller.uid;
      open_lines(client);
      log_for(uid, "Sending response: " + escape_control(reply));
      log_for(uid, "Write failed, error: " + written.error());
      log_for(uid, "Client disconnected");
    } else {
      count(client.caller.uid, Routine::Status, reply);
    }
    ::shutdown(client.fd.get(), SHUT_WR);
    return after_answer(client);
  }

  bool after_answer(Client& client) {
    if (client.ended) return false;
    client.answered = true;
    client.request.clear();
    client.request.shrink_to_fit();
    client.deadline = Clock::now() + io_timeout_;
    return discard_input(client);
  }

  // Drops input that follows an answered request; false once the client has closed.
  static bool discard_input(Client& client) {
    char sink[kMaxRequestBytes];
    for (int reads = 0; reads < 64; ++reads) {  // a client that never stops sending waits for its deadline
      const ssize_t n = ::recv(client.fd.get(), sink, sizeof(sink), 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && errno == EAGAIN;
    }
    return true;
  }

  void drop_expired() {
    const auto now = Clock::now();
    std::erase_if(clients_, [&](const Client& c) {
      if (c.deadline > now) return false;
      if (!c.answered) count(c.caller.uid, Routine::TimedOut);
      return true;
    });
  }

  const RequestHandler& handler_;
  const RoutineCheck& routine_;
  std::chrono::milliseconds io_timeout_;
  std::deque<Client> clients_;
  long long iteration_ = 0;
  ExchangeLog log_;
};

}  // namespace

IpcServer::IpcServer(std::string socket_path, std::chrono::milliseconds io_timeout, RequestHandler handler,
                     RoutineCheck routine)
    : socket_path_(std::move(socket_path)),
      io_timeout_(io_timeout),
      handler_(std::move(handler)),
      routine_(std::move(routine)),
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
    ServeLoop(handler_, routine_, io_timeout_).run(listener.get(), wake_fd_.get(), running);
    ::unlink(socket_path_.c_str());
  }
  log_ipc("IPC server stopped");
  log_service("IPC server thread exiting");
}

}  // namespace tv::service
