#include "commands/proxy_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/reply_text.h"
#include "core/core_manager.h"
#include "events/recording_app.h"
#include "events/standin_core.h"

namespace tv::commands {
namespace {

using Json = app::ReplyJson;

class ProxyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_proxy_commands(dispatcher);
    core::core_manager().set_api(core.base_url(), core.secret());
  }
  void TearDown() override { core::core_manager().set_api(core::kDefaultControllerUrl, std::nullopt); }

  app::Reply call(const std::string& name, Json args = Json::object()) {
    return dispatcher.call_sync(name, std::move(args), env.app);
  }

  events::test::AppEnv env;
  events::test::StandinCore core{env.root() / "core", events::test::kSampleConfig, "k"};
  app::AppState state;
  app::Dispatcher dispatcher{state};
};

TEST_F(ProxyCommandsTest, ArgumentsAreCheckedBeforeTheBodyRuns) {
  // Covers absent, wrongly typed, negative, fractional and null arguments.
  const std::pair<const char*, Json> cases[] = {
      {"get_proxy", Json::object()},
      {"select_proxy", Json::object()},
      {"select_proxy", Json{{"group", "Proxy"}, {"proxy", 3}}},
      {"test_delay", Json{{"name", "HK 01"}, {"timeout", -1}}},
      {"test_delay", Json{{"name", "HK 01"}, {"timeout", 1.5}}},
      {"test_all_delay", Json{{"group", 7}}},
      {"close_connection", Json{{"id", nullptr}}},
  };
  for (const auto& [name, args] : cases) {
    auto reply = call(name, args);
    ASSERT_FALSE(reply.ok()) << name << args;
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(reply.error().rfind("invalid args `", 0), 0u) << reply.error();
    EXPECT_NE(reply.error().find(std::string("for command `") + name + "`"), std::string::npos) << reply.error();
  }
  // Both arguments are absent here, so the error shows which is decoded first.
  EXPECT_NE(call("select_proxy").error().find("`group`"), std::string::npos) << "group is read first";
}

TEST_F(ProxyCommandsTest, DrivesTheCoreThroughTheManagersController) {
  auto groups = call("get_proxy_groups");
  ASSERT_TRUE(groups.ok()) << groups.error();
  EXPECT_EQ(groups->size(), 3u);
  ASSERT_TRUE(call("select_proxy", {{"group", "Proxy"}, {"proxy", "香港 01/A"}}).ok());
  EXPECT_EQ((*call("get_proxy", {{"name", "Proxy"}}))["name"], "Proxy");
  // Reads the groups again, since the selection must be visible in the core and not just accepted.
  EXPECT_EQ((*call("get_proxy_groups"))[2]["now"], "香港 01/A");

  EXPECT_EQ(*call("test_delay", {{"name", "HK 01"}, {"url", "http://127.0.0.1/generate_204"}}),
            (Json{{"name", "HK 01"}, {"delay", 40}}));
  auto report = call("test_all_delay", {{"group", "Auto"}, {"timeout", 5000}});
  ASSERT_TRUE(report.ok()) << report.error();
  // The report is turned into text and parsed back, so the checks see the JSON a caller would
  // receive.
  const auto read = Json::parse(app::json_text_of(*report));
  EXPECT_EQ(read["successCount"], 2);
  EXPECT_EQ(read["results"][0]["name"], "香港 01/A");

  EXPECT_EQ((*call("get_connections"))["count"], 2);
  EXPECT_EQ(*call("get_connections_by_proxy", {{"proxy", "DIRECT"}}), Json::array({(*call("get_connections"))["connections"][1]}));
  // The counts follow on from each other: of two connections one is closed by host, the remaining
  // one by close_all_connections, and the stats then show none.
  EXPECT_EQ(*call("close_connections_by_host", {{"host", "other"}}), 1);
  EXPECT_EQ(*call("close_all_connections"), 1);
  EXPECT_EQ((*call("get_connection_stats"))["activeCount"], 0);
}

TEST_F(ProxyCommandsTest, NodeListWorksWithoutTheCore) {
  core.stop();
  auto missing = call("get_nodes_grouped_by_country");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "订阅文件不存在");
  EXPECT_FALSE(call("get_proxies").ok());
  // An unreachable core is no command failure here: the reply succeeds and carries a delay of -1.
  EXPECT_EQ((*call("test_delay", {{"name", "HK 01"}}))["delay"], -1);
}

}  // namespace
}  // namespace tv::commands
