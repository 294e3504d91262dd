// A stand-in for the proxy core, for tests: started as `mihomo -d <dir> -f <file>`, it serves the
// controller API and a loopback-only mixed port from the configuration, and obeys the test switches.
#include "connections.h"
#include "controller.h"
#include "log.h"
#include "mixed_port.h"
#include "model.h"
#include "setup.h"
#include "yaml_json.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace standin;
using nlohmann::json;

constexpr int kCrashExitCode = 2;

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Waits for SIGTERM/SIGINT (or SIGUSR1, the test's word to crash now) up to `ms` (forever when negative); the
// signal, or 0 when none came in time.
int wait_for_signal(long long ms) {
  const sigset_t set = watched_signals();
  if (ms < 0) {
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (true) {
    int r = sigtimedwait(&set, nullptr, &ts);
    if (r > 0) return r;
    if (errno == EAGAIN) return 0;
  }
}

void block_signals() {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The name of the program that started this one ("Tessavorn-service" for the helper service's core).
std::string parent_name() {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(getppid()) + "/exe";
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  const std::string path(target);
  return path.substr(path.rfind('/') + 1);
}

// Whether a configuration asks for a TUN device: an enabled tun block or a tun listener.
bool asks_for_tun(const json& config) {
  if (auto tun = config.find("tun"); tun != config.end() && tun->is_object()) {
    if (auto enable = tun->find("enable"); enable != tun->end() && enable->is_boolean() && enable->get<bool>()) {
      return true;
    }
  }
  if (auto listeners = config.find("listeners"); listeners != config.end() && listeners->is_array()) {
    for (const auto& listener : *listeners) {
      if (listener.is_object() && listener.value("type", "") == "tun") return true;
    }
  }
  return false;
}

// One line per configuration that asks for a TUN device, naming who started this core.
void note_tun(const std::string& log, const json& config, const char* when) {
  if (log.empty() || !asks_for_tun(config)) return;
  std::ofstream(log, std::ios::app) << json{{"pid", getpid()}, {"parent", parent_name()}, {"when", when}}.dump()
                                    << "\n";
}

// The controller port: the text after the last ":" of external-controller.
std::optional<int> controller_port(const json& config) {
  auto it = config.find("external-controller");
  if (it == config.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  auto colon = text.rfind(':');
  std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) {
    return std::nullopt;
  }
  return std::stoi(port);
}

int run(const CommandLine& cmd) {
  Switches switches = switches_from_environment();
  if (switches.exit_code) {
    log_line("error", "exiting at once as asked");
    return *switches.exit_code;
  }
  log_line("info", "Start initial configuration in progress");
  json config;
  std::optional<Profile> profile;
  try {
    config = read_config_file(cmd.config_file);
    profile = Profile::from_config(config);
  } catch (const std::exception& e) {
    log_line("fatal", std::string("Parse config error: ") + e.what());
    return 1;
  }
  add_config_switches(config, switches);
  note_tun(switches.tun_log, config, "start");
  if (switches.exit_code) {
    log_line("error", "exiting at once as asked");
    return *switches.exit_code;
  }
  log_line("info", "Initial configuration complete, home directory " + cmd.home_dir);

  Model model(std::move(*profile));
  ConnectionTable table;
  table.set_scripted(model.scripted_connections());
  table.set_rate(switches.traffic_up, switches.traffic_down);
  table.set_wave(switches.traffic_wave_s);

  if (int sig = wait_for_signal(switches.start_delay_ms); sig == SIGUSR1) {
    _exit(kCrashExitCode);
  } else if (sig != 0) {
    return 0;
  }
  if (switches.never_listen) {
    log_line("warning", "not listening, as asked");
    wait_for_signal(-1);
    return 0;
  }

  // The mixed port moves with a reload that names another one, as a core's listeners do.
  std::mutex mixed_mutex;
  std::unique_ptr<MixedPort> mixed;
  int mixed_port = 0;
  const auto listen_mixed = [&](int port) {
    auto next = std::make_unique<MixedPort>(model, table);
    if (!switches.proxy_log.empty()) next->set_log(switches.proxy_log);
    int bound = 0;
    if (std::string error = next->start(port, bound); !error.empty()) {
      log_line("error", "Start Mixed(http+socks) server error: " + error);
      next.reset();
    } else {
      log_line("info", "Mixed(http+socks) proxy listening at: 127.0.0.1:" + std::to_string(bound));
    }
    if (mixed) mixed->stop();
    mixed = std::move(next);
    mixed_port = port;
  };
  auto load = [&](const std::string& path, const std::string& payload) -> std::string {
    int next_port = 0;
    try {
      json next_config = path.empty() ? yaml_to_json(payload) : read_config_file(path);
      Profile next = Profile::from_config(next_config);
      note_tun(switches.tun_log, next_config, "reload");
      table.set_scripted(next.scripted_connections);
      model.replace(std::move(next));
      next_port = model.configs()["mixed-port"].get<int>();
    } catch (const std::exception& e) {
      log_line("error", std::string("reload failed: ") + e.what());
      return e.what();
    }
    log_line("info", "Configuration reloaded from " + (path.empty() ? std::string("payload") : path));
    std::lock_guard lock(mixed_mutex);
    if (next_port > 0 && next_port != mixed_port) listen_mixed(next_port);
    return "";
  };
  auto secret = config.find("secret");
  ControllerSettings settings{secret != config.end() && secret->is_string() ? secret->get<std::string>() : "",
                              switches.version, switches.request_log, switches.delays_file, cmd.config_file,
                              switches.select_delay_ms, switches.delay_jitter_ms};
  Controller controller(model, table, settings, load);
  if (auto port = controller_port(config)) {
    int bound = 0;
    if (std::string error = controller.start(*port, bound); !error.empty()) {
      log_line("fatal", "External controller listen error: " + error);
      return 1;
    }
    log_line("info", "RESTful API listening at: 127.0.0.1:" + std::to_string(bound));
  }
  if (switches.mixed_delay_ms > 0) {
    if (int sig = wait_for_signal(switches.mixed_delay_ms); sig == SIGUSR1) {
      _exit(kCrashExitCode);
    } else if (sig != 0) {
      controller.stop();
      return 0;
    }
  }
  if (int port = model.configs()["mixed-port"].get<int>(); port > 0) {
    std::lock_guard lock(mixed_mutex);
    listen_mixed(port);
  }

  if (int sig = wait_for_signal(switches.crash_after_ms.value_or(-1)); sig == 0 || sig == SIGUSR1) {
    log_line("fatal", "crashing as asked");
    _exit(kCrashExitCode);
  }
  log_line("info", "shutting down");
  table.close_all();
  {
    std::lock_guard lock(mixed_mutex);
    if (mixed) mixed->stop();
  }
  controller.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A thousand workers, each with an arena of its own grown and trimmed back request by request, spent a third of a
  // large delay test's time in page faults: a few arenas that keep what they have grown.
  mallopt(M_ARENA_MAX, 4);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  block_signals();
  CommandLine cmd;
  if (auto error = parse_command_line(argc, argv, cmd)) {
    std::fprintf(stderr, "%s\nusage: %s -d <home directory> -f <configuration file>\n", error->c_str(), argv[0]);
    return 2;
  }
  return run(cmd);
}
