// Runs the driver program tessavorn-cli (from TV_BIN_DIR) with request lines on its standard input and
// returns what it printed, one parsed JSON value per output line.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::test {

struct CliRun {
  int exit_code = -1;
  std::vector<nlohmann::json> lines;  // every stdout line, parsed
  std::string raw_out;
  std::string err;

  // The reply lines (those with an "id"), in order.
  std::vector<nlohmann::json> replies() const;
  // The reply line with this id, or null.
  nlohmann::json reply(long id) const;
  // Every event line with this name.
  std::vector<nlohmann::json> events(const std::string& name) const;
};

// The environment is ours plus `env` (NAME, value). The program is killed after `timeout`.
CliRun run_cli(const std::vector<std::string>& input_lines,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// <TV_BIN_DIR>/<name>
std::string bin_path(const std::string& name);

}  // namespace tv::test
