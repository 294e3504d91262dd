// The stand-in panel program: `panel-standin [--port N] [--fixture FILE]`. Listens on 127.0.0.1 only and
// prints "listening on 127.0.0.1:PORT" once it accepts connections.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "listen_queue.h"
#include "standin.h"
#include "task_pool.h"

namespace {

// A signal handler receives only the signal number, so it reaches the server and the panel through
// these two pointers. They stay null until both objects exist.
httplib::Server* running_server = nullptr;
standin::Panel* running_panel = nullptr;

void on_signal(int) {
  if (running_panel) running_panel->stop();  // ends hanging answers, so the workers can be joined
  if (running_server) running_server->stop();
}

int usage(const char* why) {
  std::cerr << "panel-standin: " << why << "\nusage: panel-standin [--port N] [--fixture FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  standin::Json fixture = standin::Json::object();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so a last argument standing alone is refused here, whatever it
    // is.
    if (i + 1 >= argc) return usage("missing value");
    if (arg == "--port") {
      port = std::stoi(argv[++i]);
    } else if (arg == "--fixture") {
      std::ifstream in(argv[++i]);
      if (!in) return usage("cannot read the fixture file");
      try {
        fixture = standin::Json::parse(in);
      } catch (const std::exception& e) {
        return usage(e.what());
      }
    } else {
      return usage("unknown argument");
    }
  }

  httplib::Server server;
  // The server takes ownership of the pool and deletes it, hence the bare new.
  server.new_task_queue = [] { return new standin::GrowingPool(64); };
  port = standin::bind_with_full_queue(server, port);
  if (port <= 0) return usage("cannot listen");
  // Needs the port really bound, which with port 0 is known only now; the panel is therefore built
  // after binding.
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::unique_ptr<standin::Panel> panel;
  try {
    panel = std::make_unique<standin::Panel>(fixture, base);
  } catch (const std::exception& e) {
    return usage(e.what());
  }
  auto handler = [&](const httplib::Request& request, httplib::Response& response) { panel->serve(request, response); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  // Set before the signal handlers are installed, so a signal finds both pointers ready.
  running_server = &server;
  running_panel = panel.get();
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::printf("listening on 127.0.0.1:%d\n", port);
  // Into a pipe stdout is buffered in full; without the flush, PanelStandin would wait for this
  // line in vain.
  std::fflush(stdout);
  server.listen_after_bind();
  // Also covers a listen loop that ended without a signal.
  panel->stop();
  return 0;
}
