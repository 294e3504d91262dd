// Binds a stand-in's HTTP server on loopback with the system's full listen queue. The library listens with a
// queue of 5: a burst of a test's connections, on a machine too busy to run the accept loop at once, overflowed it,
// and the connections the kernel then reset failed the test. Its replies go out without Nagle's delay, as the
// servers it stands in for send them: the library writes a reply's head and body apart, and the body then waited
// for the client's delayed acknowledgement, 40 ms on a request now and then.
#pragma once

#include <sys/socket.h>

#include <httplib.h>

namespace standin {

// The bound port (`port` 0: a free one), or -1. SO_REUSEADDR only: the library's default also shares the port
// (SO_REUSEPORT), and two stand-ins of parallel runs answering on one port would split a client's requests.
inline int bind_with_full_queue(httplib::Server& server, int port) {
  int listening = -1;
  server.set_tcp_nodelay(true);
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0 || listening < 0 || ::listen(listening, SOMAXCONN) != 0) return -1;
  return bound;
}

}  // namespace standin
