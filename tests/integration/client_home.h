// A private home for runs of the driver program with the stand-in core: the application folder, runtime.yaml on
// free ports, GNOME's proxy settings on the keyfile back end and the file-backed proxy store, and looks at the
// cores that run on this home.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/app_handle.h"
#include "core/core_api.h"
#include "core/core_fixture.h"
#include "events/recording_app.h"
#include "integration/process_scan.h"
#include "platform/system_proxy.h"
#include "support/cli_driver.h"
#include "support/private_env.h"
#include "utils/process.h"

namespace tv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

inline json request(long id, const std::string& command) { return {{"id", id}, {"cmd", command}, {"args", json::object()}}; }

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ClientHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application folder (where this test writes records) is known once a handle is set.
    app::reset_global_app_handle_for_tests();
    app::set_global_app_handle(app_handle);
    fs::create_directories(env.app_dir());
    ::chmod(env.app_dir().c_str(), 0700);
    env.set(platform::kProxyStoreVariable, store.string());
    env.set(platform::kProxyDesktopsVariable, "gnome");
    env.set("GSETTINGS_BACKEND", "keyfile");
    std::ofstream(env.app_dir() / "runtime.yaml") << core::test_support::subscription(controller_port);
  }

  // Waits until a core answers at the configuration's controller.
  bool controller_answers_within(std::chrono::milliseconds limit) const {
    core::CoreApi api("http://127.0.0.1:" + std::to_string(controller_port), std::string("tsecret"), 1s);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!api.health_check()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Stand-in cores running on this test's application folder.
  std::vector<pid_t> cores_of_this_home() const {
    const auto core = fs::canonical(fs::path(std::getenv("TV_STANDIN_DIR")) / "mihomo");
    return processes_running(core, env.app_dir().string());
  }

  bool no_core_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cores_of_this_home().empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static std::string gsettings(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"gsettings"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = run(argv, 10s);
    return ran && ran->status.success() ? ran->out : "<failed>";
  }
  static std::string gnome(const std::string& schema, const std::string& key) { return gsettings({"get", schema, key}); }

  // The user's own company proxy, set before the client runs.
  static bool set_company_proxy() {
    if (gnome("org.gnome.system.proxy", "mode") == "<failed>") return false;
    gsettings({"set", "org.gnome.system.proxy.http", "host", "corp-proxy.example"});
    gsettings({"set", "org.gnome.system.proxy.http", "port", "3128"});
    gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    return gnome("org.gnome.system.proxy", "mode") == "'manual'";
  }
  static void expect_company_proxy(const std::string& when) {
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'") << when;
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'corp-proxy.example'") << when;
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "port"), "3128") << when;
  }

  void TearDown() override { app::reset_global_app_handle_for_tests(); }

  test::PrivateEnv env;
  std::shared_ptr<events::test::RecordingApp> app_handle = std::make_shared<events::test::RecordingApp>();
  fs::path store = env.root() / "proxy-store.json";
  int controller_port = test::closed_loopback_port();
};

}  // namespace tv::test
