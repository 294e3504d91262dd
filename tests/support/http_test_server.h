// A cpp-httplib server on a free loopback port, served from its own thread, for tests.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace tv::test {

// Bind at construction (so port() is known while handlers are registered), then start().
class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  httplib::Server& server() { return server_; }
  // Serves until stop() or destruction; returns once the server accepts connections.
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that nothing listens on, held for the rest of the test: the system hands it to no other
// program, and a core told to listen there (with address reuse) can.
int closed_loopback_port();

}  // namespace tv::test
