#include "commands/core_commands.h"

#include <atomic>
#include <fstream>
#include <future>
#include <limits>

#include "app/dispatcher.h"
#include "app/reply_text.h"
#include "commands/proxy_commands.h"
#include "support/log_capture.h"
#include "support/http_test_server.h"
#include "core/core_fixture.h"
#include "events/core_status.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"

namespace tv::commands {
namespace {

using namespace core::test_support;
using nlohmann::json;

class CoreCommands : public CoreTest {
 protected:
  CoreCommands() : dispatcher_(state) {
    register_core_commands(dispatcher_);
    register_proxy_commands(dispatcher_);
  }

  app::Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call_sync(name, std::move(args), handle);
  }
  std::vector<std::pair<std::string, app::EventJson>> events() {
    std::lock_guard lock(handle->mutex);
    return handle->events;
  }

  app::Dispatcher dispatcher_;
};

// A restart or stop while every node is being tested fails the test with the reason, instead of reporting every
// node it did not finish as failed.
TEST_F(CoreCommands, ADelayTestCutByARestartOrAStopSaysSo) {
  test::LogCapture logs(env.root() / "logs", "tessavorn::commands::proxy");
  std::ofstream(env.root() / "delays.json") << R"({"HK 01": 2000, "JP 01": 2000})";
  write("runtime.yaml", subscription(test::closed_loopback_port(),
                                     "x-test-delays-file: " + (env.root() / "delays.json").string() + "\n"));
  for (const char* command : {"restart_core", "stop_core"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(call("start_core").ok());
    const auto before = logs.count_starting("INFO Testing delay for ");
    auto delays = std::async(std::launch::async, [&] { return call("test_all_delay", {{"timeout", 5000}}); });
    ASSERT_TRUE(test::wait_until([&] { return logs.count_starting("INFO Testing delay for ") > before; }, 10s));
    ASSERT_TRUE(call(command).ok());
    const auto reply = delays.get();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Delay test cut short: the core was stopped or restarted during the test");
  }
  // Left alone, the same test reports its nodes.
  ASSERT_TRUE(call("start_core").ok());
  auto report = call("test_all_delay", {{"timeout", 5000}});
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_GT(json::parse(app::json_text_of(*report))["successCount"].get<int>(), 0);
}

TEST_F(CoreCommands, StartAndStopAnswerTheStatusAndAnnounceIt) {
  write("runtime.yaml", subscription(test::closed_loopback_port()));
  auto started = call("start_core");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ((*started)["running"], true);
  EXPECT_EQ((*started)["mode"], "Sidecar");
  EXPECT_EQ((*started)["version"], "v1.0.0-standin");
  EXPECT_TRUE(events::last_core_running());
  EXPECT_EQ(call("check_core_alive").value(), true);
  EXPECT_EQ(call("get_core_version").value(), "v1.0.0-standin");
  EXPECT_EQ(call("reload_config").value(), nullptr);
  EXPECT_EQ(call("force_reload_config").value(), nullptr);
  EXPECT_EQ(call("wait_api_ready", {{"timeoutMs", 0}}).value(), true);
  EXPECT_EQ(call("get_fastest_node").value(), nlohmann::ordered_json::parse(R"({"name":"JP 01","delay":25,"group":"Auto"})"));

  auto stopped = call("stop_core");
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, nlohmann::ordered_json::parse(R"({"running":false,"mode":"NotRunning","version":null,"uptime":null,
                                      "service_mode":false})"));
  EXPECT_FALSE(events::last_core_running());
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "core-status-change");
  EXPECT_EQ(sent[0].second["coreRunning"], true);
  EXPECT_EQ(sent[0].second["connected"], true);
  EXPECT_EQ(sent[1].second["coreRunning"], false);
  EXPECT_EQ(sent[1].second["currentNode"], nullptr);
  EXPECT_EQ(sent[1].second["latency"], nullptr);
  EXPECT_EQ(sent[1].second["mode"], "rule");
  EXPECT_TRUE(sent[1].second["timestamp"].is_number_integer());
}

// A start or restart hands the controller's address and secret to both streams; their intervals and
// whether they run stay as they were.
TEST_F(CoreCommands, StartAndRestartHandTheControllerToTheStreams) {
  const int port = test::closed_loopback_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  write("runtime.yaml", subscription(port));
  events::configure_traffic_api("http://127.0.0.1:1", std::nullopt, 250);
  events::configure_status_api("http://127.0.0.1:1", std::nullopt, 4000);
  for (const char* command : {"start_core", "restart_core"}) {
    auto reply = call(command);
    ASSERT_TRUE(reply.ok()) << command << ": " << reply.error();
    EXPECT_EQ(events::traffic_emitter().settings(), (events::StreamSettings{base, std::string("tsecret"), 250}))
        << command;
    EXPECT_EQ(events::status_emitter().settings(), (events::StreamSettings{base, std::string("tsecret"), 4000}))
        << command;
    EXPECT_FALSE(events::traffic_emitter().running()) << command;
    EXPECT_FALSE(events::status_emitter().running()) << command;
  }
  ASSERT_TRUE(call("stop_core").ok());
  events::configure_traffic_api(events::StreamSettings{}.api_base, std::nullopt, 1000);
  events::configure_status_api(events::StreamSettings{}.api_base, std::nullopt, 1000);
}

TEST_F(CoreCommands, QueriesWithNothingRunning) {
  EXPECT_EQ(call("get_core_status").value()["mode"], "NotRunning");
  EXPECT_EQ(call("check_core_alive").value(), false);
  EXPECT_EQ(call("get_fastest_node").value(), nullptr);
  core::core_manager().set_api("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), std::nullopt);
  EXPECT_EQ(call("get_core_version").value(), nullptr);
  EXPECT_EQ(call("wait_api_ready", {{"timeoutMs", 0}}).value(), false);
  EXPECT_FALSE(call("reload_config").ok());
  EXPECT_EQ(call("get_config_content").error(), "Config file not found");
  EXPECT_FALSE(call("wait_api_ready", {{"timeoutMs", "soon"}}).ok());
}

// A controller that refuses (here a wrong secret) makes the version and reload commands fail with the
// status and the core's words, as the other controller calls do; neither answers null nor the raw reply.
TEST_F(CoreCommands, ControllerRefusalsFailWithTheStatusText) {
  test::HttpTestServer controller;
  auto refuse = [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"message":"Unauthorized"})", "application/json");
  };
  controller.server().Get(".*", refuse).Put(".*", refuse);
  controller.start();
  core::core_manager().set_api(controller.url(), std::string("wrong"));
  const std::pair<const char*, const char*> cases[] = {
      {"get_core_version", "401 Unauthorized: Unauthorized"},
      {"reload_config", "config: 401 Unauthorized: Unauthorized"},
      {"force_reload_config", "config: 401 Unauthorized: Unauthorized"},
  };
  for (const auto& [command, text] : cases) {
    auto reply = call(command);
    ASSERT_FALSE(reply.ok()) << command;
    EXPECT_EQ(reply.error(), text) << command;
  }
  core::core_manager().reset_for_tests();  // closes the pooled connection before the server goes
}

// A time limit of any size is bounded before it meets the clock: none overflows, none wraps to "no time at
// all" (which would answer false after the first failed probe), and the wait still ends when the core answers.
TEST_F(CoreCommands, WaitApiReadyTakesHugeLimitsWithoutOverflowOrWrapping) {
  test::HttpTestServer controller;
  std::atomic<int> probes{0};
  controller.server().Get("/version", [&](const httplib::Request&, httplib::Response& res) {
    // Two refusals before each answer, so a limit read as zero or negative gives up too early.
    if (++probes % 3 != 0) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"version":"v1"})", "application/json");
  });
  controller.start();
  core::core_manager().set_api(controller.url(), std::nullopt);

  for (const json& limit : {json(std::numeric_limits<std::uint64_t>::max()), json(std::uint64_t{1} << 63),
                            json(std::numeric_limits<std::int64_t>::max()), json(std::uint64_t{9'300'000'000'000'000}),
                            json(std::uint64_t{1'000'000'000'000}), json(600'000), json(nullptr)}) {
    SCOPED_TRACE(limit.dump());
    probes = 0;
    auto ready = call("wait_api_ready", {{"timeoutMs", limit}});
    ASSERT_TRUE(ready.ok()) << ready.error();
    EXPECT_EQ(*ready, true);
    EXPECT_EQ(probes.load(), 3);
  }
  for (const json& bad : {json(-1), json(std::numeric_limits<std::int64_t>::min()), json(1.5), json("9e99")}) {
    EXPECT_FALSE(call("wait_api_ready", {{"timeoutMs", bad}}).ok()) << bad.dump();
  }
}

}  // namespace
}  // namespace tv::commands
