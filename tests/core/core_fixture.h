// What the core tests share: a private home with the application handle stored, a recording of the
// status announcements, configurations for the stand-in core on free ports, and a look at our children.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "core/core_binary.h"
#include "core/core_lifecycle.h"
#include "core/core_manager.h"
#include "support/http_test_server.h"
#include "support/private_env.h"
#include "utils/files.h"

namespace tv::core::test_support {

using namespace std::chrono_literals;

// Keeps emitted events in order. Emission may come from another thread, so a reader of `events`
// has to hold `mutex` as well.
class RecordingHandle final : public app::AppHandle {
 public:
  void emit(std::string_view event, const app::EventJson& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}

  std::mutex mutex;
  std::vector<std::pair<std::string, app::EventJson>> events;
};

// Children of this process that are the core and still alive (zombies not counted).
inline std::vector<pid_t> live_core_children() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Entries without a readable stat file are skipped, and so is a process that ended during the
    // scan. The entry "." opens /proc/stat itself, whose first line has no parentheses and falls
    // out at the check below.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may contain a closing one itself, so the last one in the
    // line ends it.
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips the parenthesis and the space after it. From "812 (mihomo) S 700 ..." the stream reads
    // state S and then parent 700.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (line.substr(open + 1, close - open - 1) == "mihomo" && parent == ::getpid() && state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stoi(entry->d_name)));
    }
  }
  ::closedir(proc);
  return out;
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so a
// child counts as gone only once it has been reaped. With a limit of zero the loop is not entered
// and the answer is false.
inline bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A subscription for the stand-in: its controller (with a secret) and mixed port on free loopback ports,
// a url-test group whose fastest member has a history, and `extra` top-level lines.
inline std::string subscription(int controller_port, const std::string& extra = "") {
  return "mixed-port: " + std::to_string(test::closed_loopback_port()) + "\n" +
         "external-controller: 127.0.0.1:" + std::to_string(controller_port) + "\n" +
         "secret: tsecret\n"
         "mode: rule\n"
         "log-level: info\n" +
         extra +
         "proxies:\n"
         "  - {name: \"HK 01\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, "
         "x-test-delay-ms: 80, x-test-history: [120, 45]}\n"
         "  - {name: \"JP 01\", type: ss, server: 127.0.0.1, port: 2, cipher: aes-128-gcm, password: x, "
         "x-test-delay-ms: 30, x-test-history: [60, 25]}\n"
         "proxy-groups:\n"
         "  - {name: Proxy, type: select, proxies: [Auto, \"HK 01\", \"JP 01\"]}\n"
         "  - {name: Auto, type: url-test, proxies: [\"HK 01\", \"JP 01\"], url: \"http://127.0.0.1/generate_204\", "
         "interval: 300}\n"
         "rules:\n"
         "  - MATCH,Proxy\n";
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::reset_global_app_handle_for_tests();
    app::set_global_app_handle(handle);
    env.set(kDevFolderVariable, std::nullopt);
    // A path in the private root where no socket is made, so a helper service running on the
    // machine is not reached.
    env.set("TESSAVORN_SERVICE_SOCKET", (env.root() / "no-service.sock").string());
    core_manager().reset_for_tests();
    CoreTimings timings;
    timings.ready_limit = 5s;
    timings.restart_pause = 50ms;
    timings.controller_timeout = 2s;
    core_manager().set_timings(timings);
    ASSERT_TRUE(ensure_private_dir(app_dir()).ok());
    // The hook can run on a thread other than the test's, so both it and announcements() lock
    // `mutex`. It captures this fixture and must not be called after the fixture is gone.
    hooks.announce = [this](bool running) {
      std::lock_guard lock(mutex);
      announced.push_back(running);
    };
  }

  void TearDown() override {
    // The manager is reset first, while the handle and the client directory of the test are still
    // in place.
    core_manager().reset_for_tests();
    set_client_dir_for_tests(std::nullopt);
    app::reset_global_app_handle_for_tests();
  }

  std::filesystem::path app_dir() const { return env.app_dir(); }

  void write(const std::filesystem::path& name, const std::string& text) {
    std::filesystem::create_directories((app_dir() / name).parent_path());
    std::ofstream(app_dir() / name) << text;
  }

  std::vector<bool> announcements() {
    std::lock_guard lock(mutex);
    return announced;
  }

  // Changes the readiness limit alone and leaves the other timings as SetUp chose them. Call it
  // before the start it is meant to bound.
  void shorten_readiness(std::chrono::milliseconds limit) {
    auto timings = core_manager().timings();
    timings.ready_limit = limit;
    core_manager().set_timings(timings);
  }

  // Declared first, so the private home is built before the members below and destroyed after
  // them.
  test::PrivateEnv env;
  std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();
  app::AppState state;
  CoreHooks hooks;
  std::mutex mutex;
  std::vector<bool> announced;
};

}  // namespace tv::core::test_support
