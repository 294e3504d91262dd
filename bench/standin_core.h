// Starts the stand-in proxy core (`mihomo` from the test-only folder build/test-bin) on a configuration written
// to a private folder, and waits for its controller on a free loopback port.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/process.h"

namespace tv::bench {

class StandinCore {
 public:
  explicit StandinCore(const std::string& config) {
    // The process id in the name keeps benchmark processes running at the same time out of each
    // other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("tv-bench-core-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const auto file = dir_ / "core.yaml";
    // Port 0 lets the system pick a free port. The temporary stream closes at the end of this
    // statement, so the file is complete before the core is spawned.
    std::ofstream(file) << "external-controller: 127.0.0.1:0\n" << config;
    SpawnOptions options;
    options.on_stdout = [this](std::string line) {
      static const std::string kMark = "RESTful API listening at: 127.0.0.1:";
      if (auto at = line.find(kMark); at != std::string::npos) {
        std::lock_guard lock(mutex_);
        port_ = std::atoi(line.c_str() + at + kMark.size());
        ready_.notify_all();
      }
    };
    const auto program = std::filesystem::path(TV_BENCH_STANDIN_DIR) / "mihomo";
    auto child = spawn({program.string(), "-d", dir_.string(), "-f", file.string()}, std::move(options));
    if (!child) throw std::runtime_error("cannot start the stand-in core: " + child.error());
    child_.emplace(std::move(child).value());
    std::unique_lock lock(mutex_);
    // The predicate also covers a port reported before the wait began, and ignores spurious
    // wake-ups.
    if (!ready_.wait_for(lock, std::chrono::seconds(10), [&] { return port_ != 0; })) {
      throw std::runtime_error("the stand-in core did not open its controller");
    }
  }
  ~StandinCore() {
    // The core is told to stop and given up to five seconds before the folder it works in is
    // deleted.
    child_->terminate();
    child_->wait_for(std::chrono::seconds(5));
    std::filesystem::remove_all(dir_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return child_->pid(); }

 private:
  std::filesystem::path dir_;
  std::optional<Child> child_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Zero means the controller's port is not known yet.
  int port_ = 0;
};

}  // namespace tv::bench
