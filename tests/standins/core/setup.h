// How the stand-in core is started: its command line, the behaviour switches a test gives it
// (environment variables, else `x-test-*` keys of the configuration) and the configuration file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace standin {

struct CommandLine {
  std::string home_dir;     // -d
  std::string config_file;  // -f, else <home>/config.yaml
};

// Returns an error text for an unusable command line.
std::optional<std::string> parse_command_line(int argc, char** argv, CommandLine& out);

struct Switches {
  long long start_delay_ms = 0;
  long long mixed_delay_ms = 0;    // open the mixed port only this long after the controller
  bool never_listen = false;
  std::optional<int> exit_code;
  std::optional<long long> crash_after_ms;
  std::string request_log;
  std::string delays_file;
  std::string version = "v1.0.0-standin";
  long long select_delay_ms = 0;   // answer a node selection only after this long
  uint64_t traffic_up = 0;         // bytes per second added to the upload total
  uint64_t traffic_down = 0;       // bytes per second added to the download total
  long long traffic_wave_s = 0;    // > 0: scripted rates swing around their mean over this many seconds
  long long delay_jitter_ms = 0;   // > 0: each delay test moves the scripted delay by up to this much
  std::string proxy_log;           // one JSON line per request through the mixed port
  std::string tun_log;             // one JSON line per configuration that asks for a TUN device
};

// "up,down" in bytes per second; false for any other text.
bool parse_traffic_rate(const std::string& text, uint64_t& up, uint64_t& down);

// Switches from the environment only (read before the configuration, so "exit at once" needs no file).
Switches switches_from_environment();
// Fills the switches the environment left unset from the configuration's x-test-* keys.
void add_config_switches(const nlohmann::json& config, Switches& s);

// Reads and parses a YAML configuration file; throws std::runtime_error with the reason.
nlohmann::json read_config_file(const std::string& path);
// Reads a delay script: a JSON object of node name to milliseconds (or "error"); missing file = none.
std::map<std::string, long long> read_delay_script(const std::string& path);

}  // namespace standin
