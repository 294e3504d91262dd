// A private HOME / XDG_CONFIG_HOME / XDG_DATA_HOME / TMPDIR for one test, removed afterwards; the
// variables are restored when it ends.
#pragma once

#include <filesystem>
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
  // The four folder variables as NAME=value pairs, for child processes.
  std::vector<std::pair<std::string, std::string>> variables() const;

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tv::test
