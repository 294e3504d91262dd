// Runs the stand-in proxy core (TV_STANDIN_DIR/mihomo) on a configuration of the test's own, with its
// controller on a free loopback port, and hands out controller clients for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/core_api.h"
#include "utils/process.h"

namespace tv::events::test {

// Without the variable the program is looked for in the current directory, so the result then
// depends on where the tests are started.
inline std::filesystem::path standin_dir() {
  const char* dir = std::getenv("TV_STANDIN_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(".");
}

// Owns one core process. The constructor blocks until the controller's port is known or ten
// seconds have passed. A failed start is recorded as a test failure and does not throw, so the
// object then exists with port 0.
class StandinCore {
 public:
  // `config` gets "external-controller: 127.0.0.1:0" (and the secret, when given) in front.
  StandinCore(const std::filesystem::path& dir, const std::string& config,
              std::optional<std::string> secret = std::nullopt)
      : secret_(std::move(secret)) {
    std::filesystem::create_directories(dir);
    config_path_ = dir / "core.yaml";
    // Port 0 lets the system pick a free port, which is known only from the core's output. The
    // temporary stream closes at the end of this statement, so the file is complete before the
    // core reads it. The secret is written unquoted and must be a plain YAML value.
    std::ofstream(config_path_) << "external-controller: 127.0.0.1:0\n"
                                << (secret_ ? "secret: " + *secret_ + "\n" : std::string()) << config;
    SpawnOptions options;
    // The callback keeps a pointer to this object, so the child must not outlive it.
    options.on_stdout = [this](std::string line) { on_line(line); };
    auto child = spawn({(standin_dir() / "mihomo").string(), "-d", dir.string(), "-f", config_path_.string()},
                       std::move(options));
    if (!child) {
      ADD_FAILURE() << "stand-in core did not start: " << child.error();
      return;
    }
    child_.emplace(std::move(child).value());
    std::unique_lock lock(mutex_);
    // The condition tests port_ itself, so a line that arrived before this wait is not missed.
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [&] { return port_ != 0; })) {
      ADD_FAILURE() << "stand-in core did not open its controller";
    }
  }
  // Members are destroyed in reverse order, the mutex and condition before child_. Stopping here
  // ends the child while on_line can still use them.
  ~StandinCore() { stop(); }

  void stop() {
    // Makes a repeated stop, or the destructor after a stop, do nothing. port_ is kept, so
    // base_url still gives the old address, where requests now fail.
    if (!child_) return;
    child_->terminate();
    // Gives the core up to five seconds to end by itself before the kill.
    child_->wait_for(std::chrono::seconds(5));
    (void)child_->kill();
    child_.reset();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  core::CoreApi api() const { return core::CoreApi(base_url(), secret_); }
  const std::optional<std::string>& secret() const { return secret_; }
  const std::filesystem::path& config_path() const { return config_path_; }

  // Loads another configuration (same controller) through PUT /configs with the YAML as payload.
  bool reload(const std::string& config) {
    auto request = api().build_request("PUT", "/configs?force=true");
    // The configuration travels in the request, so core.yaml keeps its first content.
    nlohmann::json body{{"path", ""}, {"payload", config}};
    request.body = body.dump();
    request.headers.emplace_back("Content-Type", "application/json");
    auto response = api().send(request);
    return response.ok() && response->status >= 200 && response->status <= 299;
  }

 private:
  void on_line(const std::string& line) {
    static const std::string kMark = "RESTful API listening at: 127.0.0.1:";
    auto at = line.find(kMark);
    if (at == std::string::npos) return;
    std::lock_guard lock(mutex_);
    // atoi stops at the first character that is not a digit, so text after the port does no harm:
    // 49152 followed by a quote gives 49152.
    port_ = std::atoi(line.c_str() + at + kMark.size());
    ready_.notify_all();
  }

  std::optional<std::string> secret_;
  std::filesystem::path config_path_;
  std::optional<Child> child_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Stays 0 until the core has announced its controller.
  int port_ = 0;
};

// Two nodes, a select group and a url-test group, two scripted connections.
inline const char* kSampleConfig = R"(mode: rule
proxies:
  - {name: "HK 01", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, x-test-delay-ms: 40}
  - {name: "香港 01/A", type: vmess, server: 127.0.0.1, port: 2, uuid: u, x-test-delay-ms: 10, x-test-history: [120, 0]}
  - {name: "JP 01", type: trojan, server: 127.0.0.1, port: 3, password: x, x-test-delay-ms: error, x-test-history: [0, 120]}
proxy-groups:
  - {name: Proxy, type: select, proxies: ["HK 01", "香港 01/A", "JP 01"]}
  - {name: Auto, type: url-test, proxies: ["HK 01", "香港 01/A"], url: "http://127.0.0.1/generate_204", interval: 300}
rules:
  - MATCH,Proxy
x-test-connections:
  - {id: c-1, upload: 100, download: 200, rule: DOMAIN-SUFFIX, rulePayload: example.com, chains: ["my-node-1", "Proxy"], metadata: {host: api.Example.com, network: tcp, type: HTTPS, sourceIP: 127.0.0.1, destinationIP: 127.0.0.2, sourcePort: "50000", destinationPort: "443"}}
  - {id: c-2, upload: 5, download: 7, rule: MATCH, rulePayload: "", chains: ["DIRECT"], metadata: {host: other.test, network: udp, type: Socks5, sourceIP: 127.0.0.1, destinationIP: 127.0.0.3, sourcePort: "50001", destinationPort: "53", processPath: /usr/bin/app}}
)";

}  // namespace tv::events::test
