// The desktop client itself, under a virtual display, driven through WebKitWebDriver: the page paints
// and talks to the back end, events reach it, close hides to the tray, a second start shows the
// window, and pages in frames cannot call anything. Skipped where no virtual display can be made.
#include <gtest/gtest.h>

#include <httplib.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "integration/shell_log.h"
#include "support/cli_driver.h"
#include "support/http_test_server.h"
#include "support/private_env.h"
#include "utils/base64.h"
#include "utils/process.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool on_path(const char* program) {
  auto found = run({"sh", "-c", std::string("command -v ") + program}, 5s);
  return found && found->status.success();
}

// One WebDriver session on the client, with its own display and session bus.
class DriverSession {
 public:
  // `tray_host`: a stand-in status-notifier watcher with a host on the session, as on a desktop with a tray.
  // `legacy_tray`: a stand-in XEmbed tray on the display and no watcher, as on an older panel.
  explicit DriverSession(const std::vector<std::pair<std::string, std::string>>& env, bool tray_host = false,
                         bool legacy_tray = false) {
    SpawnOptions options;
    options.env = env;
    options.env.emplace_back("TESSAVORN_AUTOMATION", "1");
    // WebDriver screenshots never complete with the renderer the client picks by default.
    options.env.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
    options.on_stderr = [this](std::string line) {
      std::lock_guard lock(mutex_);
      stderr_ += line + "\n";
    };
    // `timeout` keeps the display, the bus, the driver and the client in one process group and ends
    // them all together.
    std::vector<std::string> argv{"timeout", "-s", "TERM", "120", "dbus-run-session", "--"};
    if (tray_host) argv.insert(argv.end(), {"sh", "-c", "\"$0\" & exec \"$@\"", test::bin_path("tray-host-standin")});
    argv.insert(argv.end(), {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"});
    if (legacy_tray) argv.insert(argv.end(), {"sh", "-c", "\"$0\" & exec \"$@\"", test::bin_path("legacy-tray-standin")});
    argv.insert(argv.end(), {"WebKitWebDriver", "--port=" + std::to_string(port_)});
    auto child = spawn(argv, options);
    if (child) child_.emplace(std::move(*child));
    http_.set_read_timeout(30s);
    http_.set_connection_timeout(2s);
  }
  ~DriverSession() {
    if (!session_.empty()) http_.Delete("/session/" + session_);
    if (child_) {
      child_->terminate();
      child_->wait_for(10s);
      child_.reset();
    }
  }

  bool start(const std::string& client) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto res = http_.Get("/status"); res && res->status == 200) break;
      std::this_thread::sleep_for(100ms);
    }
    const json caps = {{"capabilities",
                        {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", client}, {"args", json::array()}}}}}}}};
    auto res = http_.Post("/session", caps.dump(), "application/json");
    if (!res || res->status != 200) return false;
    session_ = json::parse(res->body)["value"]["sessionId"];
    http_.Post("/session/" + session_ + "/timeouts", json{{"script", 10000}}.dump(), "application/json");
    return true;
  }

  // Runs an async script; its last argument is the callback.
  json run_async(const std::string& script) {
    auto res = http_.Post("/session/" + session_ + "/execute/async",
                          json{{"script", script}, {"args", json::array()}}.dump(), "application/json");
    if (!res) return json{{"transport-error", true}};
    return json::parse(res->body)["value"];
  }

  std::string screenshot_png() {
    auto res = http_.Get("/session/" + session_ + "/screenshot");
    if (!res || res->status != 200) {
      ADD_FAILURE() << "screenshot: " << (res ? res->body : httplib::to_string(res.error()));
      return {};
    }
    auto bytes = base64_decode(json::parse(res->body)["value"].get<std::string>());
    return bytes ? *bytes : std::string();
  }

  void end_session() {
    http_.Delete("/session/" + session_);
    session_.clear();
  }

  std::string driver_stderr() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

 private:
  // The driver's output reader writes into these, so they outlive the child that owns the reader.
  std::mutex mutex_;
  std::string stderr_;
  int port_ = test::closed_loopback_port();
  std::optional<Child> child_;
  httplib::Client http_{"127.0.0.1", port_};
  std::string session_;
};

// invoke() of the page's bridge, answering "ok:<json>" or "err:<text>".
std::string invoke_script(const std::string& cmd, const json& args = json::object()) {
  return "const done = arguments[arguments.length - 1];"
         "window.webkit.messageHandlers.ipc.postMessage({cmd: " + json(cmd).dump() + ", args: " + args.dump() + "})"
         ".then(v => done('ok:' + JSON.stringify(v)), e => done('err:' + (e && e.message !== undefined ? e.message : e)));";
}

// Asks the window to close and answers the visibility the page then hears.
constexpr const char* kCloseHearingVisibility =
    "const done = arguments[arguments.length - 1];"
    "window.addEventListener('tessavorn:event', e => {"
    "  if (e.detail.event === 'window-visibility') done(e.detail.payload);"
    "}, {once: false});"
    "window.webkit.messageHandlers.ipc.postMessage({cmd: 'plugin:window|close', args: {}});";
// Asks the window to close and answers at once (the client may be gone after).
constexpr const char* kCloseAndGoOn =
    "const done = arguments[arguments.length - 1];"
    "window.webkit.messageHandlers.ipc.postMessage({cmd: 'plugin:window|close', args: {}});"
    "setTimeout(() => done(null), 200);";

class ShellGui : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "dbus-run-session", "WebKitWebDriver", "timeout"}) {
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    client = test::bin_path("Tessavorn");
    if (!fs::exists(client)) GTEST_SKIP() << "the desktop client was not built";
    env.set("XDG_RUNTIME_DIR", (env.root() / "run").string());
    fs::create_directory(env.root() / "run");
    fs::permissions(env.root() / "run", fs::perms::owner_all);
    vars = env.variables();
    vars.emplace_back("XDG_RUNTIME_DIR", (env.root() / "run").string());
  }

  test::PrivateEnv env;
  std::string client;
  std::vector<std::pair<std::string, std::string>> vars;
};

TEST_F(ShellGui, WindowBridgeEventsTrayRulesAndSingleInstance) {
  DriverSession driver(vars, /*tray_host=*/true);
  ASSERT_TRUE(driver.start(client));

  // The page has loaded from the embedded assets, knows its platform and has drawn its first view.
  const auto ready = driver.run_async(
      "const done = arguments[arguments.length - 1];"
      "const wait = () => (document.readyState === 'complete' && window.__TESSAVORN__ && "
      "document.getElementById('root').childElementCount > 0) ? "
      "requestAnimationFrame(() => requestAnimationFrame(() => "
      "done([location.href, window.__TESSAVORN__.platform]))) : "
      "setTimeout(wait, 50); wait();");
  ASSERT_TRUE(ready.is_array()) << ready.dump();
  EXPECT_EQ(ready[0], "app://main/index.html");
  EXPECT_EQ(ready[1], "linux");

  const auto png = driver.screenshot_png();
  ASSERT_GT(png.size(), 1000u);
  const auto artifacts = fs::path(test::bin_path("Tessavorn")).parent_path().parent_path() / "artifacts";
  fs::create_directories(artifacts);
  std::ofstream(artifacts / "shell-main-window.png", std::ios::binary) << png;

  EXPECT_EQ(driver.run_async(invoke_script("get_version")), "ok:\"1.0.0\"");
  EXPECT_EQ(driver.run_async(invoke_script("nope")), "err:Command nope not found");
  EXPECT_EQ(driver.run_async(invoke_script("plugin:window|show")), "err:Command plugin:window|show not allowed");
  EXPECT_EQ(driver.run_async(invoke_script("plugin:window|scale_factor")), "ok:1");

  // A frame inside the page gets nothing, whatever it tries.
  const auto framed = driver.run_async(
      "const done = arguments[arguments.length - 1];"
      "const frame = document.createElement('iframe');"
      "frame.srcdoc = '<p>frame</p>';"
      "frame.onload = () => {"
      "  const w = frame.contentWindow;"
      "  const ipc = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.ipc;"
      "  if (!ipc) { done('no-bridge'); return; }"
      "  ipc.postMessage({cmd: 'get_version', args: {}}).then(v => done('ok:' + v), e => done('err:' + (e.message || e)));"
      "};"
      "document.body.appendChild(frame);");
  EXPECT_TRUE(framed == "no-bridge" || framed == "err:Command get_version not allowed") << framed.dump();


  // Closing the window hides it to the tray; the page hears it and the process goes on.
  const auto hidden = driver.run_async(kCloseHearingVisibility);
  EXPECT_EQ(hidden, (json{{"visible", false}}));
  EXPECT_EQ(driver.run_async(invoke_script("plugin:window|is_visible")), "ok:false");

  // A second start shows the running client's window and ends at once with 0.
  auto second = run({"env", "XDG_RUNTIME_DIR=" + (env.root() / "run").string(), client}, 15s);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->status.code, 0) << second->err;
  EXPECT_EQ(second->out, "Tessavorn is already running: its window has been brought to the front.");
  EXPECT_EQ(driver.run_async(invoke_script("plugin:window|is_visible")), "ok:true")
      << driver.run_async("arguments[0]([location.href, Object.getOwnPropertyNames(window.webkit.messageHandlers.ipc), document.readyState])").dump()
      << testing::PrintToString(test::read_log_messages(env.app_dir()));

  const auto messages = test::read_log_messages(env.app_dir());
  EXPECT_TRUE(test::in_order(messages, {"Tessavorn starting...", "Initializing system tray...",
                                        "System tray initialized successfully", "Main window shown"}))
      << testing::PrintToString(messages);

  // Ending the session ends the client through its exit road.
  driver.end_session();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         !test::in_order(test::read_log_messages(env.app_dir()), {"Cleanup completed"})) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(test::in_order(test::read_log_messages(env.app_dir()),
                             {"Application exiting, cleaning up...", "Cleanup completed"}));
}

// Where the desktop shows no tray, a hidden window could not be brought back: closing it quits.
TEST_F(ShellGui, ClosingWithoutATrayQuits) {
  DriverSession driver(vars);
  ASSERT_TRUE(driver.start(client)) << driver.driver_stderr();
  EXPECT_EQ(driver.run_async(invoke_script("get_version")), "ok:\"1.0.0\"");
  driver.run_async(kCloseAndGoOn);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         !test::in_order(test::read_log_messages(env.app_dir()), {"Cleanup completed"})) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(test::in_order(test::read_log_messages(env.app_dir()),
                             {"No tray on this desktop: closing the main window quits (linux)",
                              "Application exiting, cleaning up...", "Cleanup completed"}))
      << testing::PrintToString(test::read_log_messages(env.app_dir()));
}

// No status-notifier watcher, but the tray library's legacy icon sits in an XEmbed tray: closing hides.
TEST_F(ShellGui, ClosingWithOnlyALegacyTrayHides) {
  if (!fs::exists(test::bin_path("legacy-tray-standin"))) GTEST_SKIP() << "no legacy tray stand-in";
  const fs::path docked = env.root() / "docked";
  auto with_tray = vars;
  with_tray.emplace_back("TESSAVORN_LEGACY_TRAY_DOCKED_FILE", docked.string());
  DriverSession driver(with_tray, /*tray_host=*/false, /*legacy_tray=*/true);
  ASSERT_TRUE(driver.start(client)) << driver.driver_stderr();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(docked) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(docked)) << "the icon never docked\n" << driver.driver_stderr();
  EXPECT_EQ(driver.run_async(invoke_script("get_version")), "ok:\"1.0.0\"");
  const auto hidden = driver.run_async(kCloseHearingVisibility);
  EXPECT_EQ(hidden, (json{{"visible", false}}));
  EXPECT_EQ(driver.run_async(invoke_script("plugin:window|is_visible")), "ok:false");
  EXPECT_FALSE(test::in_order(test::read_log_messages(env.app_dir()), {"Application exiting, cleaning up..."}));
}

// A tray whose host went away (its panel quit) can no longer bring the window back: closing then quits too.
TEST_F(ShellGui, ClosingAfterTheTrayHostLeftQuits) {
  const fs::path pid_file = env.root() / "tray-host.pid";
  auto with_pid = vars;
  with_pid.emplace_back("TESSAVORN_TRAY_HOST_PID_FILE", pid_file.string());
  DriverSession driver(with_pid, /*tray_host=*/true);
  ASSERT_TRUE(driver.start(client)) << driver.driver_stderr();
  EXPECT_EQ(driver.run_async(invoke_script("get_version")), "ok:\"1.0.0\"");
  int host = 0;
  std::ifstream(pid_file) >> host;
  ASSERT_GT(host, 0);
  ASSERT_EQ(::kill(host, SIGUSR1), 0);
  // The client hears the host leave on its own bus connection; closing until it quits covers that delay.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         !test::in_order(test::read_log_messages(env.app_dir()), {"Cleanup completed"})) {
    driver.run_async(kCloseAndGoOn);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(test::in_order(test::read_log_messages(env.app_dir()),
                             {"No tray on this desktop: closing the main window quits (linux)",
                              "Application exiting, cleaning up...", "Cleanup completed"}))
      << testing::PrintToString(test::read_log_messages(env.app_dir()));
}

}  // namespace
}  // namespace tv
