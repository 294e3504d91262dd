/*
 * Accepts proxy clients on a loopback port and relays them to loopback targets. One thread accepts
 * and starts a worker thread per client; the worker peeks at the first byte to pick SOCKS5 or
 * HTTP, reads the target, asks the model for a route, connects and relays. The worker closes the
 * client socket, while relay() closes the target. mu_ guards the worker list and the set of open
 * client descriptors, which stop() uses to wake blocked workers. An object that was stopped can't
 * serve again, since stopping_ stays set.
 */
#include "mixed_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace standin {

// A destination as the client named it, once allowed.
struct Target {
  std::string host;  // the name the client gave, empty when it gave an address
  std::string ip;
  int port = 0;
};

namespace {

constexpr size_t kMaxHeader = 16 * 1024;
// Bounds each single recv of the handshake, not the handshake as a whole; relay() lifts it.
constexpr int kHandshakeTimeoutSec = 10;

// Only 127.0.0.0/8 and "localhost" are reachable: no name is ever looked up.
std::optional<std::string> loopback_ip(const std::string& host) {
  if (host == "localhost") return "127.0.0.1";
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) return std::nullopt;
  return host;
}

// Returns a connected descriptor that the caller must close, or -1. The ip has passed
// loopback_ip(), so it is known to parse here.
int connect_to(const std::string& ip, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE.
    ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool send_all(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

// False on end of stream, error or receive timeout; a request for 0 bytes succeeds at once.
bool read_exact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::string peer_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::to_string(ntohs(addr.sin_port));
}

std::string status_reply(const char* status) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Splits "host:port" (port required for CONNECT, 80 otherwise).
bool split_host_port(const std::string& s, int default_port, std::string& host, int& port) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos) {
    host = s;
    port = default_port;
  } else {
    host = s.substr(0, colon);
    // "localhost:8080" gives 8080, while "localhost:" gives 0 and fails the range check below.
    port = std::atoi(s.c_str() + colon + 1);
  }
  return !host.empty() && port > 0 && port < 65536;
}

// Rewrites an absolute-form proxy request to origin form and drops the hop-by-hop headers.
std::string origin_request(const std::string& method, const std::string& path, const std::string& header_block) {
  std::string out = method + " " + path + " HTTP/1.1\r\n";
  // Skips the request line. The block must hold at least one CRLF, which the head cut out by
  // serve_http() does.
  size_t pos = header_block.find("\r\n") + 2;
  while (pos < header_block.size()) {
    size_t end = header_block.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = header_block.substr(pos, end - pos);
    std::string name = line.substr(0, line.find(':'));
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The lower-cased name serves the comparison only; the line goes out as the client wrote it.
    if (name.rfind("proxy-", 0) != 0 && name != "connection" && name != "keep-alive") out += line + "\r\n";
    pos = end + 2;
  }
  // relay() passes later bytes on without rewriting them, so the target is told to close after
  // this one answer.
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

std::string MixedPort::start(int port, int& bound) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // With port 0 the system picks a free port, and getsockname reads back which one.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 128) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The text is taken before close(), which may change errno.
    std::string error = std::strerror(errno);
    close(listener_);
    listener_ = -1;
    return error;
  }
  bound = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
  return "";
}

void MixedPort::stop() {
  // The destructor calls stop() too, so a second call must do nothing.
  if (stopping_.exchange(true)) return;
  // Shutting the listener down wakes the blocked accept4. It is closed only after the join, so the
  // acceptor can't use a number that has since gone to another file.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
  {
    std::lock_guard lock(mu_);
    // Wakes workers blocked on their client. The acceptor has ended, so no client can be added
    // after this pass.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  reap(true);
}

void MixedPort::set_log(const std::string& path) {
  std::lock_guard lock(log_mu_);
  log_.open(path, std::ios::app);
}

void MixedPort::note(const std::string& type, const std::string& method, const std::string& target,
                     const std::string& outcome) {
  std::lock_guard lock(log_mu_);
  if (!log_.is_open()) return;
  nlohmann::json line{{"type", type}, {"method", method}, {"target", target}, {"outcome", outcome}};
  log_ << line.dump() << '\n' << std::flush;
}

void MixedPort::accept_loop() {
  while (!stopping_) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // EINVAL is what accept4 gives on a listener that was shut down. Other errors, such as a
      // client that hung up early, don't end the loop.
      if (stopping_ || errno == EINVAL) return;
      continue;
    }
    // Finished threads are joined as new clients arrive, so the list doesn't grow with the number
    // of clients served.
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    track(client, true);
    std::lock_guard lock(mu_);
    // The worker untracks the descriptor before closing it, so stop() can't shut down a number
    // already reused. It sets done last, so a join in reap(false) waits for little more than the
    // thread's exit.
    workers_.push_back({std::thread([this, client, done] {
                          serve(client);
                          track(client, false);
                          close(client);
                          *done = true;
                        }),
                        done});
  }
}

void MixedPort::track(int fd, bool add) {
  std::lock_guard lock(mu_);
  if (add) {
    open_fds_.insert(fd);
    // A client accepted while stop() is under way is shut down at once.
    if (stopping_) shutdown(fd, SHUT_RDWR);
  } else {
    open_fds_.erase(fd);
  }
}

void MixedPort::reap(bool all) {
  std::vector<Worker> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || *it->done) {
        finished.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a worker takes mu_ in track() before it ends, so joining under mu_
  // would deadlock.
  for (auto& w : finished) w.thread.join();
}

void MixedPort::serve(int client) {
  timeval tv{kHandshakeTimeoutSec, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  unsigned char first = 0;
  // Peeking leaves the byte in the socket, so both handlers read the stream from its start.
  if (recv(client, &first, 1, MSG_PEEK) != 1) return;
  if (first == 0x05) {
    serve_socks(client);
  } else {
    serve_http(client);
  }
}

void MixedPort::serve_http(int client) {
  std::string data;
  char buf[4096];
  size_t header_end;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read of up to 4096 bytes, so the data can reach 16384 + 4096 = 20480
    // bytes before the client is dropped.
    if (data.size() > kMaxHeader) return;
    ssize_t r = recv(client, buf, sizeof buf, 0);
    if (r <= 0) return;
    data.append(buf, static_cast<size_t>(r));
  }
  // The head keeps the CRLF of its last line, so origin_request() finds every line ended. The rest
  // is what came after the blank line: the start of a body, or early tunnel bytes.
  std::string head = data.substr(0, header_end + 2);
  std::string rest = data.substr(header_end + 4);
  std::string request_line = head.substr(0, head.find("\r\n"));
  auto sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  // With a single space both searches find the same one, and the line has no URI between method
  // and version.
  if (sp1 == std::string::npos || sp2 <= sp1) {
    send_all(client, status_reply("400 Bad Request"));
    return;
  }
  std::string method = request_line.substr(0, sp1), uri = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  bool tunnel = method == "CONNECT";
  std::string authority = uri, path = "/";
  if (!tunnel) {
    if (uri.rfind("http://", 0) != 0) {
      send_all(client, status_reply("400 Bad Request"));
      return;
    }
    authority = uri.substr(7);
    if (auto slash = authority.find('/'); slash != std::string::npos) {
      path = authority.substr(slash);
      authority.resize(slash);
    }
  }
  Target t;
  // A default of 0 fails the range check, so a CONNECT without a port gets a 400.
  if (!split_host_port(authority, tunnel ? 0 : 80, t.host, t.port)) {
    send_all(client, status_reply("400 Bad Request"));
    return;
  }
  auto ip = loopback_ip(t.host);
  Route route = ip ? model_.route(t.host, *ip, t.port) : Route{};
  const std::string type = tunnel ? "HTTPS" : "HTTP";
  if (!ip || route.rejected) {
    note(type, method, uri, "refused");
    send_all(client, status_reply("403 Forbidden"));
    return;
  }
  t.ip = *ip;
  if (t.host == t.ip) t.host.clear();
  int target = connect_to(t.ip, t.port);
  if (target < 0) {
    note(type, method, uri, "unreachable");
    send_all(client, status_reply("502 Bad Gateway"));
    return;
  }
  // Written before the client gets its answer, so whoever has the answer finds the line in the
  // log.
  note(type, method, uri, "relayed");
  if (tunnel) {
    send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    relay(client, target, t, "HTTPS", route, rest);
  } else {
    relay(client, target, t, "HTTP", route, origin_request(method, path, head) + rest);
  }
}

void MixedPort::serve_socks(int client) {
  unsigned char greet[2];
  if (!read_exact(client, greet, 2)) return;
  unsigned char methods[255];
  if (!read_exact(client, methods, greet[1])) return;
  // Without "no authentication" among the offered methods the client is told 0xFF, none
  // acceptable, and the connection ends.
  bool no_auth = std::memchr(methods, 0x00, greet[1]) != nullptr;
  const unsigned char choice[2] = {0x05, static_cast<unsigned char>(no_auth ? 0x00 : 0xFF)};
  if (!send_all(client, reinterpret_cast<const char*>(choice), 2) || !no_auth) return;

  auto fail = [client](unsigned char code) {
    const unsigned char reply[10] = {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    send_all(client, reinterpret_cast<const char*>(reply), sizeof reply);
  };
  unsigned char req[4];
  if (!read_exact(client, req, 4)) return;
  if (req[1] != 0x01) return fail(0x07);  // only CONNECT
  Target t;
  if (req[3] == 0x01) {
    unsigned char a[4];
    if (!read_exact(client, a, 4)) return;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, text, sizeof text);
    t.host = text;
  } else if (req[3] == 0x03) {
    unsigned char n = 0;
    if (!read_exact(client, &n, 1)) return;
    t.host.resize(n);
    // A name of length 0 reads as an empty host, which loopback_ip() turns down, so the reply is
    // 0x02.
    if (!read_exact(client, t.host.data(), n)) return;
  } else {
    return fail(0x08);
  }
  unsigned char port[2];
  if (!read_exact(client, port, 2)) return;
  // High byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080.
  t.port = port[0] << 8 | port[1];
  auto ip = loopback_ip(t.host);
  // An address is passed with an empty host, so the domain rules can't match it.
  Route route = ip ? model_.route(req[3] == 0x03 ? t.host : "", *ip, t.port) : Route{};
  const std::string named = t.host + ":" + std::to_string(t.port);
  if (!ip || route.rejected) {
    note("Socks5", "CONNECT", named, "refused");
    return fail(0x02);
  }
  t.ip = *ip;
  if (req[3] == 0x01) t.host.clear();
  int target = connect_to(t.ip, t.port);
  if (target < 0) {
    note("Socks5", "CONNECT", named, "unreachable");
    return fail(0x05);
  }
  note("Socks5", "CONNECT", named, "relayed");
  const unsigned char ok[10] = {0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0, 0};
  if (!send_all(client, reinterpret_cast<const char*>(ok), sizeof ok)) {
    // relay() would close the target, but it is not reached on this path.
    close(target);
    return;
  }
  relay(client, target, t, "Socks5", route, "");
}

// Takes over target and closes it at the end; client stays with the worker thread. first_bytes go
// to the target before anything else and count as upload.
void MixedPort::relay(int client, int target, const Target& t, const std::string& type, const Route& route,
                      const std::string& first_bytes) {
  nlohmann::json metadata{{"network", "tcp"},          {"type", type},
                          {"sourceIP", "127.0.0.1"},   {"destinationIP", t.ip},
                          {"sourcePort", peer_port(client)}, {"destinationPort", std::to_string(t.port)},
                          {"host", t.host},            {"dnsMode", "normal"},
                          {"processPath", ""},         {"process", ""},
                          {"specialProxy", ""}};
  auto conn = table_.open(metadata, route.chains, route.rule, route.payload, client, target);
  // A zero timeout means none: an idle connection must not end after the handshake's limit.
  timeval none{0, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  if (!first_bytes.empty()) {
    conn->upload += first_bytes.size();
    send_all(target, first_bytes);
  }

  const int ends[2] = {client, target};
  pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
  char buf[16 * 1024];
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !stopping_) {
    // Waking every 500 ms lets the loop notice stopping_ on a silent connection.
    if (poll(fds, 2, 500) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = recv(ends[i], buf, sizeof buf, 0);
      // Counted before they are passed on: whoever has received the bytes finds them in the totals.
      if (r > 0) (i == 0 ? conn->upload : conn->download) += static_cast<uint64_t>(r);
      if (r <= 0 || !send_all(ends[1 - i], buf, static_cast<size_t>(r))) {
        // poll skips a negative descriptor. After an end of stream the other direction goes on, so
        // a client that has finished sending still gets its answer.
        fds[i].fd = -1;  // this direction is over; pass the end on
        shutdown(ends[1 - i], SHUT_WR);
        if (r < 0) fds[0].fd = fds[1].fd = -1;
        continue;
      }
    }
  }
  table_.finished(conn->id);  // before the close, so a late close request never hits a reused descriptor
  close(target);
}

}  // namespace standin
