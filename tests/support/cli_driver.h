// Runs the driver program tessavorn-cli (from TV_BIN_DIR) with request lines on its standard input and
// returns what it printed, one parsed JSON value per output line.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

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

// tessavorn-cli driven one request at a time, so a test can act between replies (kill it, say).
class CliSession {
 public:
  explicit CliSession(const std::vector<std::pair<std::string, std::string>>& env = {});
  ~CliSession();  // kills a program still running
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  pid_t pid() const { return pid_; }
  void send(const nlohmann::json& request);
  // Reads until the reply with this id; null when the program ends or `timeout` passes first.
  nlohmann::json reply(long id, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Reads until an event `name` whose payload satisfies `match` has come (the first such one); null when the
  // program ends or `timeout` passes first.
  nlohmann::json event(const std::string& name, const std::function<bool(const nlohmann::json&)>& match,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The payload of the last event `name` printed so far (what is waiting on the pipe is read first); null when
  // none came.
  nlohmann::json last_event(const std::string& name);
  // SIGKILL, as a crash would end it.
  void kill();
  // Ends the input (the program then quits cleanly) and gives the exit code (-1 when it had to be killed).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::string& err() const { return err_text_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);
  int close_and_reap();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  std::string err_text_;
  std::vector<nlohmann::json> lines_;
};

// <TV_BIN_DIR>/<name>
std::string bin_path(const std::string& name);

}  // namespace tv::test
