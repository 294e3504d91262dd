// The helper service for real: its program and the stand-in core copied into a private installation
// folder (the client's folder for the test), the stand-in service manager and elevation program, and
// every path the two programs share moved into the test's own folders.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/core_binary.h"
#include "core/core_fixture.h"
#include "platform/elevation.h"
#include "service/pipe_client.h"
#include "system/service_control.h"
#include "system/tun_mode.h"
#include "utils/process.h"

namespace tv::system::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A built program: the test programs' folder first, then the shared one.
inline fs::path built(const std::string& name) {
  const char* dir = std::getenv("TV_BIN_DIR");
  const fs::path bin = dir != nullptr ? fs::path(dir) : fs::path(".");
  const fs::path test_bin = bin.parent_path() / "test-bin" / name;
  return fs::exists(test_bin) ? test_bin : bin / name;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ServiceTest : public core::test_support::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fs::create_directories(install);
    fs::permissions(env.root(), fs::perms(0755));
    fs::permissions(install, fs::perms(0755));
    fs::create_directories(units);
    fs::copy_file(built("Tessavorn-service"), install / "Tessavorn-service");
    fs::copy_file(built("mihomo"), install / "mihomo");
    core::set_client_dir_for_tests(install);
    env.set(service::kSocketVariable, socket.string());
    env.set("TESSAVORN_SERVICE_LOG", (env.root() / "service.log").string());
    systemctl = built("systemctl");
    env.set(kSystemctlVariable, systemctl.string());
    env.set("TESSAVORN_UNIT_DIR", units.string());
    env.set("NOTIFY_SOCKET", std::nullopt);
    env.set(platform::kElevationProgramVariable, built("pkexec").string());
    env.set(platform::kElevationLevelVariable, "unprivileged");
    env.set("TESSAVORN_PKEXEC_LOG", elevations.string());
    env.set("TESSAVORN_PKEXEC_MODE", "accept");
    TunTimings timings;
    timings.after_install = 100ms;
    timings.reinstall_pause = 50ms;
    timings.core_ready_limit = 10s;
    set_tun_timings(timings);
  }

  void TearDown() override {
    // Never leave a service (and its core) behind.
    // Found at set-up: a test may point TV_BIN_DIR elsewhere meanwhile.
    [[maybe_unused]] auto stopped = tv::run({systemctl.string(), "stop", kServiceUnit}, 10s);
    set_tun_timings(TunTimings{});
    CoreTest::TearDown();
  }

  std::string ask(const std::string& request) {
    auto reply = service::send_request(request, pipe());
    return reply ? *reply : "no reply: " + reply.error();
  }
  service::PipeConfig pipe() const {
    service::PipeConfig config;
    config.socket_path = socket.string();
    return config;
  }
  std::string elevation_log() const { return read_text(elevations); }

  fs::path install = env.root() / "opt";
  fs::path units = env.root() / "units";
  fs::path socket = env.root() / "run" / "Tessavorn_service.sock";
  fs::path elevations = env.root() / "elevations.txt";
  fs::path systemctl;
};

}  // namespace tv::system::test
