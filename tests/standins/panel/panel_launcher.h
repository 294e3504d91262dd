// Starts the stand-in panel program for one test and talks to its control endpoints.
//
//   tv::test::PanelStandin panel;                       // $TV_STANDIN_DIR/panel-standin on a free port
//   panel.script({{"path", "/oss/a"}, {"body", doc}, {"body_base64", true}});
//   ... panel.url("/oss/a") ...
//   auto requests = panel.requests("/oss/a");           // the log entries of that path
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "utils/process.h"

namespace tv::test {

class PanelStandin {
 public:
  explicit PanelStandin(std::vector<std::string> extra_args = {}) {
    const char* bin = std::getenv("TV_STANDIN_DIR");
    std::vector<std::string> argv{(std::filesystem::path(bin ? bin : ".") / "panel-standin").string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    SpawnOptions options;
    options.on_stdout = [this](std::string line) {
      std::lock_guard lock(mutex_);
      if (port_ == 0 && line.rfind(kReady, 0) == 0) port_ = std::stoi(line.substr(kReady.size()));
      ready_.notify_all();
    };
    auto child = spawn(argv, std::move(options));
    if (!child) throw std::runtime_error("cannot start the stand-in panel: " + child.error());
    child_.emplace(std::move(child).value());
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [this] { return port_ != 0; })) {
      throw std::runtime_error("the stand-in panel did not start listening");
    }
  }
  ~PanelStandin() {
    if (child_) {
      child_->terminate();
      if (!child_->wait_for(std::chrono::seconds(2))) (void)child_->kill();
    }
  }
  PanelStandin(const PanelStandin&) = delete;
  PanelStandin& operator=(const PanelStandin&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // One route object or an array of them (see README.md).
  void script(const nlohmann::json& routes) { control("POST", "/__standin/routes", routes); }
  // Merges a patch into the state the built-in endpoints answer from.
  void set_state(const nlohmann::json& patch) { control("POST", "/__standin/state", patch); }
  void reset() { control("POST", "/__standin/reset", nlohmann::json::object()); }
  void clear_log() { control("DELETE", "/__standin/log", nullptr); }
  // The next `times` requests to `path` are logged and then parked until release(seq); 0 ends the holds of `path`.
  void hold(const std::string& path, int times = 1) { control("POST", "/__standin/hold", {{"path", path}, {"times", times}}); }
  // The log numbers (seq) of the parked requests.
  std::vector<std::size_t> held() { return control("GET", "/__standin/held", nullptr)["seqs"]; }
  // Answers a parked request from the state as it is now; false when none of that number is parked.
  bool release(std::size_t seq) { return control("POST", "/__standin/release", {{"seq", seq}})["released"]; }
  // The JSON answer of a GET to `path` (a built-in endpoint that reports on the stand-in).
  nlohmann::json get(const std::string& path) { return control("GET", path, nullptr); }
  // Every logged request, or those of one path.
  nlohmann::json requests(const std::optional<std::string>& path = std::nullopt) {
    nlohmann::json all = control("GET", "/__standin/log", nullptr);
    if (!path) return all;
    nlohmann::json some = nlohmann::json::array();
    for (const auto& entry : all) {
      if (entry["path"] == *path) some.push_back(entry);
    }
    return some;
  }

 private:
  static constexpr std::string_view kReady = "listening on 127.0.0.1:";

  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    httplib::Result result = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body.dump(), "application/json");
    if (!result || result->status != 200) {
      throw std::runtime_error("stand-in panel control " + path + " failed" +
                               (result ? ": " + result->body : std::string()));
    }
    return nlohmann::json::parse(result->body);
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  int port_ = 0;
  std::optional<Child> child_;
};

}  // namespace tv::test
