#include <chrono>

#include <gtest/gtest.h>
#include <httplib.h>

#include "standins/panel/panel_launcher.h"
#include "utils/base64.h"

namespace {

using nlohmann::json;

httplib::Result get(tv::test::PanelStandin& panel, const std::string& path, int read_timeout_s = 5) {
  httplib::Client client("127.0.0.1", panel.port());
  client.set_read_timeout(read_timeout_s);
  return client.Get(path);
}

TEST(PanelStandin, ServesTheGuestConfigurationAndTheProbe) {
  tv::test::PanelStandin panel;
  auto guest = get(panel, "/api/v1/guest/comm/config");
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->status, 200);
  EXPECT_TRUE(json::parse(guest->body)["data"].contains("is_email_verify"));
  auto probe = get(panel, "/generate_204");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 204);
  EXPECT_EQ(json::parse(get(panel, "/ip")->body)["ip"], "198.51.100.23");
}

TEST(PanelStandin, ScriptedRoutesAnswerWithStatusBodyAndBase64) {
  tv::test::PanelStandin panel;
  panel.script(json::array({
      {{"path", "/oss/a"}, {"body", {{"domain", {"{{base}}"}}}}, {"body_base64", true}},
      {{"path", "/down"}, {"status", 503}, {"body", "busy"}, {"content_type", "text/plain"}, {"times", 1}},
  }));
  auto doc = get(panel, "/oss/a");
  ASSERT_TRUE(doc);
  json expected = {{"domain", {panel.base()}}};
  EXPECT_EQ(doc->body, tv::base64_encode(expected.dump()));
  EXPECT_EQ(get(panel, "/down")->status, 503);
  EXPECT_EQ(get(panel, "/down")->status, 404);  // used up
}

TEST(PanelStandin, DelaysAndFailuresAreScriptedPerRoute) {
  tv::test::PanelStandin panel;
  panel.script(json::array({{{"path", "/slow"}, {"delay_ms", 300}, {"body", "x"}},
                            {{"path", "/broken"}, {"fail", "close"}},
                            {{"path", "/never"}, {"fail", "hang"}}}));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(panel, "/slow")->body, "x");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(get(panel, "/broken"));
  EXPECT_FALSE(get(panel, "/never", 1));
}

TEST(PanelStandin, LogsEveryRequestWithHeadersAndBody) {
  tv::test::PanelStandin panel;
  httplib::Client client("127.0.0.1", panel.port());
  client.Post("/api/v1/passport/auth/login?x=1", httplib::Headers{{"Authorization", "tok"}}, R"({"email":"a"})",
              "application/json");
  auto log = panel.requests("/api/v1/passport/auth/login");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["query"], "x=1");
  EXPECT_EQ(log[0]["headers"]["authorization"], "tok");
  EXPECT_EQ(log[0]["body"], R"({"email":"a"})");
  panel.reset();
  EXPECT_TRUE(panel.requests().empty());
}

TEST(PanelStandin, StatePatchChangesBuiltInAnswers) {
  tv::test::PanelStandin panel;
  panel.set_state({{"guest_config", {{"is_invite_force", 1}}}});
  auto data = json::parse(get(panel, "/api/v1/guest/comm/config")->body)["data"];
  EXPECT_EQ(data["is_invite_force"], 1);
  EXPECT_EQ(data["app_description"], "Stand-in panel");
}

}  // namespace
