#include "commands/browser_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "browser/window_shell.h"
#include "state/app_env.h"
#include "support/log_capture.h"
#include "support/http_test_server.h"
#include "support/pretend_core.h"
#include "support/private_env.h"

namespace tv::commands {
namespace {

using nlohmann::json;

class BrowserCommands : public ::testing::Test {
 protected:
  BrowserCommands() : logs(env.root() / "logs", "tessavorn::browser"), dispatcher_(state) {
    register_browser_commands(dispatcher_);
    browser::set_window_shell(shell);
    env.set("TESSAVORN_SERVICE_SOCKET", (env.root() / "no-service.sock").string());
    // The window's traffic goes through a core's mixed port, where nothing answers here.
    test::pretend_core_listens_on(static_cast<std::uint16_t>(test::closed_loopback_port()));
  }
  ~BrowserCommands() override {
    browser::set_window_shell(nullptr);
    core::core_manager().reset_for_tests();
  }

  app::Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call_sync(name, std::move(args), app_);
  }

  test::PrivateEnv env;
  test::LogCapture logs;
  app::AppState state;
  app::Dispatcher dispatcher_;
  std::shared_ptr<browser::MemoryWindowShell> shell = std::make_shared<browser::MemoryWindowShell>();
  std::shared_ptr<app::AppHandle> app_ = std::make_shared<test::QuietAppHandle>();
};

TEST_F(BrowserCommands, AllTwentyThreeAreRegistered) {
  for (const char* name :
       {"browser_execute_script", "browser_get_url", "browser_go_back", "browser_go_forward", "browser_navigate",
        "browser_refresh", "check_browser_proxy", "check_browser_ready", "check_proxy", "clear_browser_session",
        "clear_browser_session_history", "close_browser", "get_browser_config", "get_browser_not_open_error",
        "get_browser_session", "get_browser_session_history", "get_browser_status", "get_proxy_unavailable_error",
        "is_browser_open", "open_browser", "open_external_url", "update_browser_config",
        "update_browser_proxy_port"}) {
    EXPECT_TRUE(dispatcher_.has(name)) << name;
  }
}

TEST_F(BrowserCommands, ArgumentErrorsRunNothing) {
  struct Case {
    const char* command;
    json args;
    const char* error_part;
  } cases[] = {
      {"check_proxy", {{"host", "127.0.0.1"}, {"port", 70000}}, "invalid args `port` for command `check_proxy`"},
      {"check_proxy", {{"host", "127.0.0.1"}, {"port", -1}}, "invalid args `port`"},
      {"update_browser_proxy_port", {{"port", 65536}}, "invalid args `port`"},
      {"update_browser_proxy_port", {{"port", 8080.5}}, "invalid args `port`"},
      {"update_browser_config", {{"config", json::object()}}, "proxy_host"},
      {"browser_navigate", json::object(), "missing required key url"},
      {"browser_execute_script", {{"script", 1}}, "invalid args `script`"},
      {"clear_browser_session", {{"dataTypes", "cookies"}}, "invalid args `dataTypes`"},
      {"open_external_url", json::object(), "missing required key url"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply) << c.command;
    EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << reply.error();
  }
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(call("get_browser_config").value()["proxy_port"], 7890);
}

TEST_F(BrowserCommands, ConfigRoundTrip) {
  EXPECT_EQ(call("get_browser_config").value().dump(),
            "{\"proxy_host\":\"127.0.0.1\",\"proxy_port\":7890,\"window_width\":420.0,\"window_height\":650.0,"
            "\"window_title\":\"Tessavorn Browser\",\"devtools_enabled\":false,\"user_agent\":null}");
  json config = {{"proxy_host", ""},       {"proxy_port", 0},        {"window_width", -1},
                 {"window_height", 800.5}, {"window_title", "T"},    {"devtools_enabled", true},
                 {"user_agent", "UA"},     {"unknown", "ignored"}};
  ASSERT_TRUE(call("update_browser_config", {{"config", config}}));
  ASSERT_TRUE(call("update_browser_proxy_port", {{"port", 65535}}));
  auto got = call("get_browser_config").value();
  EXPECT_EQ(got["proxy_port"], 65535);
  EXPECT_EQ(got["window_width"], -1.0);
  EXPECT_EQ(got["user_agent"], "UA");
  config.erase("user_agent");
  ASSERT_TRUE(call("update_browser_config", {{"config", config}}));
  EXPECT_EQ(call("get_browser_config").value()["user_agent"], nullptr);
  EXPECT_EQ(logs.count("INFO Updating browser config"), 2u);
  EXPECT_EQ(logs.count("INFO Updating browser proxy port to: 65535"), 1u);
}

// With no core there is no proxy of ours to send the window through: it is not opened (the page then takes the
// system's browser), rather than sent through whatever listens on a port.
TEST_F(BrowserCommands, NoCoreNoWindow) {
  core::core_manager().reset_for_tests();
  auto opened = call("open_browser", {{"url", "http://127.0.0.1:1/"}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Mihomo core is not running");
  EXPECT_EQ(call("is_browser_open").value(), false);
}

TEST_F(BrowserCommands, ReadinessRejectsWithTheRecordAsJson) {
  auto reply = call("check_browser_ready");
  ASSERT_FALSE(reply);
  auto record = json::parse(reply.error());
  EXPECT_EQ(record["code"], "E7005");

  ASSERT_TRUE(call("update_browser_proxy_port", {{"port", 1}}));
  ASSERT_TRUE(call("open_browser", {{"url", "http://127.0.0.1:1/"}}));
  EXPECT_EQ(call("is_browser_open").value(), true);
  reply = call("check_browser_ready");
  ASSERT_FALSE(reply);
  record = json::parse(reply.error());
  EXPECT_EQ(record["code"], "E7002");
  EXPECT_TRUE(record["message"].get<std::string>().starts_with("Connection failed: ")) << record;

  auto not_open = call("get_browser_not_open_error").value();
  EXPECT_EQ(not_open["message"], "浏览器未打开");
  EXPECT_EQ(call("get_proxy_unavailable_error", {{"details", nullptr}}).value()["message"], "代理隧道不可用");
  auto check = call("check_proxy", {{"host", "127.0.0.1"}, {"port", 1}}).value();
  EXPECT_EQ(check["available"], false);
  EXPECT_EQ(call("check_browser_proxy").value()["available"], false);
}

TEST_F(BrowserCommands, WindowSessionsAndClearing) {
  auto label = call("open_browser");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(call("get_browser_status").value(), "open");
  EXPECT_EQ(call("browser_get_url").value(), "about:blank");
  ASSERT_TRUE(call("browser_navigate", {{"url", "http://Example.test:8080/'x'"}}));
  for (const char* c : {"browser_refresh", "browser_go_back", "browser_go_forward"}) ASSERT_TRUE(call(c)) << c;
  ASSERT_TRUE(call("browser_execute_script", {{"script", "throw 1"}}));
  const auto scripts = shell->window(label.value().get<std::string>())->scripts;
  EXPECT_EQ(scripts, (std::vector<std::string>{"window.location.href = 'http://Example.test:8080/\\'x\\'';",
                                               "window.location.reload();", "window.history.back();",
                                               "window.history.forward();", "throw 1"}));
  EXPECT_EQ(logs.count("DEBUG Browser go back"), 1u);

  auto session = call("get_browser_session").value();
  EXPECT_EQ(session["domains"], nlohmann::ordered_json::array({"example.test"}));
  auto cleared = call("clear_browser_session", {{"dataTypes", json::array({"Cookies", "LOCAL_STORAGE"})}}).value();
  EXPECT_EQ(cleared["success"], true);
  EXPECT_EQ(cleared["cleaned_types"], nlohmann::ordered_json::array({"Cookies", "LocalStorage"}));
  EXPECT_EQ(call("get_browser_session").value()["cleared"], true);

  ASSERT_TRUE(call("close_browser", {{"clearSession", nullptr}}));
  EXPECT_EQ(call("get_browser_session").value(), nullptr);
  EXPECT_EQ(call("get_browser_session_history").value().size(), 1u);
  EXPECT_EQ(call("browser_refresh").error().find("No browser window is open") != std::string::npos, true);
  ASSERT_TRUE(call("clear_browser_session_history"));
  EXPECT_EQ(call("get_browser_session_history").value(), nlohmann::ordered_json::array());
  EXPECT_EQ(logs.count("INFO Browser session history cleared"), 1u);
}

TEST_F(BrowserCommands, ExternalLinksOnlyForWebAddresses) {
  // A stand-in opener records what it was given.
  const auto bin = env.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto record = env.root() / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");

  // The log names what was asked by its scheme and host only.
  const struct {
    const char* url;
    const char* logged;
  } refused[] = {{"HTTP://example.com", "HTTP://example.com"}, {" https://example.com", "(no address)"},
                 {"example.com", "(no address)"},               {"mailto:a@b.c", "mailto:"},
                 {"file:///etc/passwd", "file://"},             {"javascript:alert(1)", "javascript:"}};
  for (const auto& r : refused) {
    auto reply = call("open_external_url", {{"url", r.url}});
    ASSERT_FALSE(reply) << r.url;
    EXPECT_EQ(reply.error(), "Invalid URL: must start with http:// or https://");
  }
  for (const auto& r : refused) {
    const auto alike = std::count_if(std::begin(refused), std::end(refused),
                                     [&](const auto& other) { return std::string_view(other.logged) == r.logged; });
    EXPECT_EQ(logs.count(std::string("INFO Opening URL in system browser: ") + r.logged), static_cast<std::size_t>(alike))
        << r.url;
  }
  EXPECT_TRUE(call("open_external_url", {{"url", "http://"}}));
  EXPECT_TRUE(call("open_external_url", {{"url", "https://example.com/a b"}}));
  // A payment page: its session stays out of the log.
  EXPECT_TRUE(call("open_external_url", {{"url", "https://checkout.stripe.com/c/pay/cs_live_T0K3N#fidk"}}));
  EXPECT_EQ(logs.count("INFO Opening URL in system browser: https://checkout.stripe.com"), 1u);
  for (const auto& line : logs.records()) EXPECT_EQ(line.find("T0K3N"), std::string::npos) << line;

  // The openers run on their own; each got its address whole, and none is still writing when the folder goes.
  std::vector<std::string> opened;
  EXPECT_TRUE(test::wait_until(
      [&] {
        opened.clear();
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) opened.push_back(line);
        return opened.size() >= 3;
      },
      std::chrono::seconds(10)));
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://", "https://checkout.stripe.com/c/pay/cs_live_T0K3N#fidk",
                                              "https://example.com/a b"}));
}

}  // namespace
}  // namespace tv::commands
