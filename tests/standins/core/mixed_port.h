// The mixed inbound: HTTP CONNECT, plain HTTP proxy requests and SOCKS5 (no auth) on one port,
// forwarding only to loopback targets and reporting every connection to the connection table.
#pragma once

#include "connections.h"
#include "model.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace standin {

struct Target;

class MixedPort {
 public:
  MixedPort(const Model& model, ConnectionTable& table) : model_(model), table_(table) {}
  ~MixedPort() { stop(); }
  MixedPort(const MixedPort&) = delete;
  MixedPort& operator=(const MixedPort&) = delete;

  // Listens on 127.0.0.1:port; returns the bound port, or an error text.
  std::string start(int port, int& bound);
  void stop();
  // Appends one JSON line per proxied request to `path`: {"type","method","target","outcome"}.
  void set_log(const std::string& path);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void accept_loop();
  void serve(int client);
  void serve_http(int client);
  void serve_socks(int client);
  // Relays between the client and a connected target until either side ends or the connection is closed.
  void relay(int client, int target, const Target& t, const std::string& type, const Route& route,
             const std::string& first_bytes);
  void track(int fd, bool add);
  void note(const std::string& type, const std::string& method, const std::string& target, const std::string& outcome);
  void reap(bool all);

  const Model& model_;
  ConnectionTable& table_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::set<int> open_fds_;
  std::vector<Worker> workers_;
  std::mutex log_mu_;
  std::ofstream log_;
};

}  // namespace standin
