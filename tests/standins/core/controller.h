// The stand-in core's REST controller on the loopback interface: version, configuration, proxies,
// selection, delay tests, connections and rules, behind the Bearer secret when one is set.
#pragma once

#include "connections.h"
#include "model.h"

#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

struct ControllerSettings {
  std::string secret;
  std::string version;
  std::string request_log;
  std::string delays_file;
  std::string config_file;  // reloaded when PUT /configs names no path
  long long select_delay_ms = 0;
  long long delay_jitter_ms = 0;  // each delay test moves the scripted delay by up to this much either way
};

class Controller {
 public:
  // `load` reads a configuration (a file path, or YAML text when the path is empty) and applies it;
  // it returns an error text or "".
  using Loader = std::function<std::string(const std::string& path, const std::string& payload)>;

  Controller(Model& model, ConnectionTable& table, ControllerSettings settings, Loader load);
  ~Controller() { stop(); }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Listens on 127.0.0.1:port (0 = any free port); returns an error text or "" and the bound port.
  std::string start(int port, int& bound);
  void stop();

 private:
  void route(const httplib::Request& req, httplib::Response& res);
  void proxies_route(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts);
  void configs_route(const httplib::Request& req, httplib::Response& res);
  void connections_route(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& parts);
  void delay_test(const httplib::Request& req, httplib::Response& res, const std::string& name);
  bool authorized(const httplib::Request& req) const;
  void log_request(const httplib::Request& req, const httplib::Response& res);
  // Waits up to `ms`; false when the controller is stopping.
  bool pause(long long ms);

  Model& model_;
  ConnectionTable& table_;
  ControllerSettings settings_;
  Loader load_;
  httplib::Server server_;
  std::thread listener_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::mutex log_mu_;
  std::ofstream request_log_;
};

}  // namespace standin
