// Finds the stand-in programs (test-bin beside bin first, then bin) and runs the stand-in core with a
// mixed port of the test's choosing.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "utils/http_client.h"
#include "utils/process.h"

namespace tv::system::test {

// With TV_BIN_DIR=/out/bin, "mihomo" is looked for as /out/test-bin/mihomo and otherwise taken
// from /out/bin/mihomo. Give the variable without a trailing slash, or parent_path() would yield
// /out/bin itself. The fallback path is returned unchecked.
inline std::filesystem::path standin_program(const std::string& name) {
  const char* bin = std::getenv("TV_BIN_DIR");
  const std::filesystem::path dir = bin ? bin : ".";
  const auto moved = dir.parent_path() / "test-bin" / name;
  return std::filesystem::exists(moved) ? moved : dir / name;
}

// A loopback port that was free a moment ago.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the kernel to pick one at bind; getsockname then reads back
  // the choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The stand-in core with its controller on a free port and its mixed port on `mixed_port`.
class MixedPortCore {
 public:
  MixedPortCore(const std::filesystem::path& dir, int mixed_port) {
    std::filesystem::create_directories(dir);
    const auto config = dir / "core.yaml";
    // Controller port 0 lets the core choose, so its real port is known only from its output. The
    // file is closed by the end of this statement, before the core starts.
    std::ofstream(config) << "external-controller: 127.0.0.1:0\nmixed-port: " << mixed_port
                          << "\nmode: rule\nrules:\n  - MATCH,DIRECT\n";
    SpawnOptions options;
    options.on_stdout = [this](std::string line) {
      static const std::string kMark = "RESTful API listening at: 127.0.0.1:";
      if (auto at = line.find(kMark); at != std::string::npos) {
        std::lock_guard lock(mutex_);
        port_ = std::atoi(line.c_str() + at + kMark.size());
        ready_.notify_all();
      }
    };
    auto child = spawn({standin_program("mihomo").string(), "-d", dir.string(), "-f", config.string()},
                       std::move(options));
    if (!child) {
      ADD_FAILURE() << "stand-in core did not start: " << child.error();
      // child_ stays empty here, which makes a later stop() do nothing.
      return;
    }
    child_.emplace(std::move(child).value());
    std::unique_lock lock(mutex_);
    // The predicate also covers an announcement that came before the wait began.
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [&] { return port_ != 0; })) {
      ADD_FAILURE() << "stand-in core did not start listening";
    }
  }
  ~MixedPortCore() { stop(); }

  // Asks the core to end, allows it five seconds, then kills it. Resetting child_ lets a test stop
  // the core early and the destructor call this again.
  void stop() {
    if (!child_) return;
    child_->terminate();
    child_->wait_for(std::chrono::seconds(5));
    child_->kill();
    child_.reset();
  }

  // The controller's /connections record.
  nlohmann::json connections() const {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + "/connections";
    // The request must reach the controller directly, whatever proxy is configured.
    request.proxy_mode = ProxyMode::None;
    request.timeout = std::chrono::seconds(5);
    auto response = http_send(request);
    // Gives JSON null when there is no usable reply; a body that does not parse gives a discarded
    // value instead of an exception.
    if (!response || response->status != 200) return nullptr;
    return nlohmann::json::parse(response->body, nullptr, false);
  }

 private:
  std::optional<Child> child_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int port_ = 0;
};

}  // namespace tv::system::test
