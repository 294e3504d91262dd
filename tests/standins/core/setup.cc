/*
 * Turns a command line, environment variables and a YAML configuration into the settings of one
 * run. Switches are built in two passes: the environment is read first, then the configuration
 * fills what is still unset, so an environment value wins over the matching x-test-* key. An
 * unreadable configuration file throws, while an unreadable delay script gives an empty map.
 */
#include "setup.h"

#include "yaml_json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace standin {
namespace {

using nlohmann::json;

// An empty variable counts as unset, so exporting one with no value still lets the configuration's
// key apply.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::optional<std::string> parse_command_line(int argc, char** argv, CommandLine& out) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "-d" || arg == "-f") && i + 1 < argc) {
      (arg == "-d" ? out.home_dir : out.config_file) = argv[++i];
    } else {
      return "unknown or incomplete argument: " + arg;
    }
  }
  if (out.home_dir.empty()) out.home_dir = ".";
  // Must follow the home directory default, which it builds on: no arguments give ./config.yaml,
  // and -d /tmp/h gives /tmp/h/config.yaml.
  if (out.config_file.empty()) out.config_file = out.home_dir + "/config.yaml";
  return std::nullopt;
}

Switches switches_from_environment() {
  Switches s;
  if (const char* v = env("STANDIN_CORE_START_DELAY_MS")) s.start_delay_ms = std::atoll(v);
  if (const char* v = env("STANDIN_CORE_MIXED_DELAY_MS")) s.mixed_delay_ms = std::atoll(v);
  if (const char* v = env("STANDIN_CORE_NEVER_LISTEN")) s.never_listen = std::string(v) != "0";
  if (const char* v = env("STANDIN_CORE_EXIT_CODE")) s.exit_code = std::atoi(v);
  if (const char* v = env("STANDIN_CORE_CRASH_AFTER_MS")) s.crash_after_ms = std::atoll(v);
  if (const char* v = env("STANDIN_CORE_REQUEST_LOG")) s.request_log = v;
  if (const char* v = env("STANDIN_CORE_DELAYS")) s.delays_file = v;
  if (const char* v = env("STANDIN_CORE_VERSION")) s.version = v;
  if (const char* v = env("STANDIN_CORE_SELECT_DELAY_MS")) s.select_delay_ms = std::atoll(v);
  if (const char* v = env("STANDIN_CORE_TRAFFIC")) parse_traffic_rate(v, s.traffic_up, s.traffic_down);
  if (const char* v = env("STANDIN_CORE_PROXY_LOG")) s.proxy_log = v;
  if (const char* v = env("STANDIN_CORE_TUN_LOG")) s.tun_log = v;
  if (const char* v = env("STANDIN_CORE_TRAFFIC_WAVE_S")) s.traffic_wave_s = std::atoll(v);
  if (const char* v = env("STANDIN_CORE_DELAY_JITTER_MS")) s.delay_jitter_ms = std::atoll(v);
  return s;
}

void add_config_switches(const json& config, Switches& s) {
  if (!config.is_object()) return;
  auto number = [&](const char* key) -> std::optional<long long> {
    auto it = config.find(key);
    if (it == config.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<long long>();
  };
  auto text = [&](const char* key) -> std::string {
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : "";
  };
  // Zero is both the default and a valid setting, so the environment is asked again instead of
  // comparing the field with 0. A variable holding 0 thus keeps the configuration's key from
  // applying.
  if (!env("STANDIN_CORE_START_DELAY_MS")) s.start_delay_ms = number("x-test-start-delay-ms").value_or(0);
  if (!env("STANDIN_CORE_MIXED_DELAY_MS")) s.mixed_delay_ms = number("x-test-mixed-delay-ms").value_or(0);
  if (auto it = config.find("x-test-never-listen"); !env("STANDIN_CORE_NEVER_LISTEN") && it != config.end()) {
    s.never_listen = it->is_boolean() && it->get<bool>();
  }
  // The optional tells unset from 0, so an exit code of 0 from the environment is kept.
  if (!s.exit_code) {
    if (auto v = number("x-test-exit-code")) s.exit_code = static_cast<int>(*v);
  }
  if (!s.crash_after_ms) s.crash_after_ms = number("x-test-crash-after-ms");
  if (s.request_log.empty()) s.request_log = text("x-test-request-log");
  if (s.delays_file.empty()) s.delays_file = text("x-test-delays-file");
  if (!env("STANDIN_CORE_VERSION") && !text("x-test-version").empty()) s.version = text("x-test-version");
  if (!env("STANDIN_CORE_SELECT_DELAY_MS")) s.select_delay_ms = number("x-test-select-delay-ms").value_or(0);
  // A missing key gives empty text, which does not parse and leaves both rates as they were.
  if (!env("STANDIN_CORE_TRAFFIC")) parse_traffic_rate(text("x-test-traffic"), s.traffic_up, s.traffic_down);
  if (s.proxy_log.empty()) s.proxy_log = text("x-test-proxy-log");
  if (s.tun_log.empty()) s.tun_log = text("x-test-tun-log");
  if (!env("STANDIN_CORE_TRAFFIC_WAVE_S")) s.traffic_wave_s = number("x-test-traffic-wave-s").value_or(0);
  if (!env("STANDIN_CORE_DELAY_JITTER_MS")) s.delay_jitter_ms = number("x-test-delay-jitter-ms").value_or(0);
}

bool parse_traffic_rate(const std::string& text, uint64_t& up, uint64_t& down) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return false;
  const std::string a = text.substr(0, comma), b = text.substr(comma + 1);
  const auto digits = [](const std::string& t) {
    // Fifteen digits always fit in 64 bits, so std::stoull below cannot throw. The digit test also
    // rejects signs, spaces and a second comma: "1,2,3" splits into "1" and "2,3", and the latter
    // fails.
    return !t.empty() && t.size() <= 15 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(a) || !digits(b)) return false;
  up = std::stoull(a);
  down = std::stoull(b);
  return true;
}

json read_config_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream text;
  text << in.rdbuf();
  return yaml_to_json(text.str());
}

std::map<std::string, long long> read_delay_script(const std::string& path) {
  std::map<std::string, long long> out;
  if (path.empty()) return out;
  std::ifstream in(path);
  if (!in) return out;
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // ends in the empty map.
  json script = json::parse(in, nullptr, false);
  if (!script.is_object()) return out;
  for (const auto& [name, value] : script.items()) {
    if (value.is_number_integer()) out[name] = value.get<long long>();
    // A negative delay stands for a test that errors. Entries that are neither an integer nor this
    // word are dropped.
    if (value == "error") out[name] = -1;
  }
  return out;
}

}  // namespace standin
