// A private HOME / XDG_CONFIG_HOME / XDG_DATA_HOME / TMPDIR for one test, removed afterwards; the
// variables are restored when it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {

class PrivateEnv {
 public:
  PrivateEnv();
  ~PrivateEnv();
  PrivateEnv(const PrivateEnv&) = delete;
  PrivateEnv& operator=(const PrivateEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  // <config home>/com.lumeth.Tessavorn
  std::filesystem::path app_dir() const { return config_home() / "com.lumeth.Tessavorn"; }

  // Sets (or with nullopt unsets) a variable until the end of the test.
  void set(const std::string& name, std::optional<std::string> value);
  // LANG as the one locale variable (LANGUAGE, LC_ALL and LC_MESSAGES unset) until the end of the test.
  void set_lang(std::optional<std::string> value);
  // The four folder variables as NAME=value pairs, for child processes.
  std::vector<std::pair<std::string, std::string>> variables() const;

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Polls `done` until it holds or `limit` has passed; its last answer.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tv::test
