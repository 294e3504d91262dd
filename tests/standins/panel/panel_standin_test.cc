#include <chrono>
#include <tuple>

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

json post(tv::test::PanelStandin& panel, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", panel.port());
  auto res = client.Post(path, httplib::Headers{{"Authorization", "Bearer standin-auth-1"}}, body.dump(),
                         "application/json");
  return res ? json{{"status", res->status}, {"body", json::parse(res->body, nullptr, false)}} : json();
}

json signed_get(tv::test::PanelStandin& panel, const std::string& path) {
  httplib::Client client("127.0.0.1", panel.port());
  auto res = client.Get(path, httplib::Headers{{"Authorization", "Bearer standin-auth-1"}});
  return res ? json::parse(res->body, nullptr, false) : json();
}

TEST(PanelStandin, OrdersArePricedFromThePlanAndCheckoutsAnswerAsScripted) {
  tv::test::PanelStandin panel;
  panel.set_state({{"plans", json::array({{{"id", 5}, {"month_price", 2000}, {"onetime_price", 0}}})},
                   {"shop",
                    {{"checkout",
                      {{"3", {{"type", 0}, {"data", "{{base}}/pay/page/{{trade_no}}"}}},
                       {"4", {{"type", 0}, {"data", "{{base}}/pay/qr/{{trade_no}}.svg"}}}}}}}});
  struct Case {
    json order;
    long long total;
    int status;
  };
  const Case cases[] = {
      {{{"plan_id", 5}, {"period", "month_price"}}, 2000, 0},
      {{{"plan_id", 5}, {"period", "month_price"}, {"coupon_code", "SAVE10"}}, 1000, 0},
      {{{"plan_id", 5}, {"period", "onetime_price"}}, 0, 3},
      {{{"plan_id", 9}, {"period", "month_price"}}, 1500, 0},
  };
  for (const auto& c : cases) {
    const json saved = post(panel, "/api/v1/user/order/save", c.order);
    const std::string trade_no = saved["body"]["data"];
    const json detail = signed_get(panel, "/api/v1/user/order/detail?trade_no=" + trade_no)["data"];
    EXPECT_EQ(detail["total_amount"], c.total) << c.order;
    EXPECT_EQ(detail["status"], c.status) << c.order;
  }
  EXPECT_EQ(signed_get(panel, "/api/v1/user/order/detail?trade_no=20261217001")["data"]["plan"]["month_price"], 2000);

  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217001"}, {"method", 3}})["body"],
            (json{{"type", 0}, {"data", panel.base() + "/pay/page/20261217001"}}));
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217001"}, {"method", 1}})["body"]["type"], 1);
  auto image = get(panel, "/pay/qr/20261217001.svg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(image->body.find("<svg"), std::string::npos);

  // A test settles the order; the panel then says nothing is left to pay.
  EXPECT_EQ(post(panel, "/__standin/order", {{"trade_no", "20261217001"}, {"status", 1}})["body"]["status"], 1);
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217001"}, {"method", 3}})["body"]["type"], -1);
  EXPECT_EQ(post(panel, "/__standin/order", {{"trade_no", "nope"}, {"status", 1}})["status"], 404);
}

TEST(PanelStandin, GiftCardsOfEachTypeAreRedeemedOnce) {
  tv::test::PanelStandin panel;
  for (const auto& [code, type, value] : {std::tuple{"GIFT-1", 1, 5000}, {"GIFT-DAYS", 2, 30}, {"GIFT-TRAFFIC", 3, 100}}) {
    EXPECT_EQ(post(panel, "/api/v1/user/redeemgiftcard", {{"giftcard", code}})["body"]["data"],
              (json{{"type", type}, {"value", value}}));
    EXPECT_EQ(post(panel, "/api/v1/user/redeemgiftcard", {{"giftcard", code}})["status"], 400);
  }
}

}  // namespace
