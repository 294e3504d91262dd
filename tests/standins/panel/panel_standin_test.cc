/*
 * Checks an HTTP panel from the client's side: scripted and held routes, sign-in, orders, gift
 * cards, balance, notices and the IP echo. A test builds its own PanelStandin, usually patches the
 * panel's JSON state with set_state or adds routes with script, then sends real requests to its
 * loopback port and compares status and body. Patches merge into the state already there, so a
 * later step runs on what the earlier ones left. Order matters for saved orders too: some checks
 * address an order by the number its place in the sequence gave it.
 */
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "standins/panel/panel_launcher.h"
#include "support/http_test_server.h"
#include "utils/base64.h"

namespace {

using nlohmann::json;

// The Result is false only when no HTTP answer arrived, such as on a closed connection or a read
// timeout; a 404 or 503 still counts as an answer. No Authorization header goes out, so signed-in
// routes refuse this request.
httplib::Result get(tv::test::PanelStandin& panel, const std::string& path, int read_timeout_s = 5) {
  httplib::Client client("127.0.0.1", panel.port());
  client.set_read_timeout(read_timeout_s);
  return client.Get(path);
}

TEST(PanelStandin, ServesTheGuestConfigurationAndTheProbe) {
  tv::test::PanelStandin panel;
  // The built-in route matches whatever precedes /guest/comm/config, so this API prefix is just
  // one that works.
  auto guest = get(panel, "/api/v1/guest/comm/config");
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->status, 200);
  EXPECT_TRUE(json::parse(guest->body)["data"].contains("is_email_verify"));
  auto probe = get(panel, "/generate_204");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 204);
  // ip_echo_through is null by default, so the echo comes straight from the ip_echo state.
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
  // The base placeholder is filled in before the Base64 step: what gets encoded is the JSON that
  // already holds the panel's own address.
  json expected = {{"domain", {panel.base()}}};
  EXPECT_EQ(doc->body, tv::base64_encode(expected.dump()));
  // The first request spends the route's single use, so the same path then matches nothing and
  // gives 404.
  EXPECT_EQ(get(panel, "/down")->status, 503);
  EXPECT_EQ(get(panel, "/down")->status, 404);  // used up
}

TEST(PanelStandin, DelaysAndFailuresAreScriptedPerRoute) {
  tv::test::PanelStandin panel;
  panel.script(json::array({{{"path", "/slow"}, {"delay_ms", 300}, {"body", "x"}},
                            {{"path", "/broken"}, {"fail", "close"}},
                            {{"path", "/never"}, {"fail", "hang"}}}));
  // The clock starts before the request, and the check is a lower bound only, so a slow machine
  // cannot fail it. steady_clock is immune to changes of the system time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(panel, "/slow")->body, "x");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // Both failures reach the client as an empty Result. The hanging route ends through the client's
  // own timeout, cut to 1 second here to keep the test short.
  EXPECT_FALSE(get(panel, "/broken"));
  EXPECT_FALSE(get(panel, "/never", 1));
}

// A held request is answered when the test releases it, from the state as it is then, and its answer names the
// sign-in it went with.
TEST(PanelStandin, AHeldRequestIsAnsweredWhenReleasedFromTheStateThen) {
  tv::test::PanelStandin panel;
  // signed_in compares the whole header value with auth_data and the accepted list, so the bare
  // word "old" is a valid sign-in here. After the handler has run it replaces the auth mark in the
  // body with that value, which makes uuid show whose request was answered.
  panel.set_state({{"account", {{"auth_data", "old"}, {"accepted", json::array()}}},
                   {"user", {{"info", {{"uuid", "{{auth}}"}}}}}});
  const std::string path = "/api/v1/user/info";
  // A client per call keeps the waiting request and the later ones on separate connections. The 10
  // second read timeout has to outlast the time the request is held.
  const auto ask = [&](const std::string& auth) {
    httplib::Client client("127.0.0.1", panel.port());
    client.set_read_timeout(10);
    return client.Get(path, httplib::Headers{{"Authorization", auth}});
  };
  // The hold must be in place before the thread starts, or its request could be answered at once.
  panel.hold(path);
  // Written by the caller thread and read here only after join, so it needs no lock.
  std::optional<httplib::Result> late;
  std::thread caller([&] { late.emplace(ask("old")); });
  // The request arrives on another thread, so its arrival is polled for; the deadline turns a
  // request that never comes into a failed assertion instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (panel.held().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(panel.held().size(), 1u);
  EXPECT_EQ(json::parse(ask("old")->body)["data"]["uuid"], "old") << "the hold took one request only";

  // Meanwhile the user signs in again, and the panel still takes the older sign-in.
  panel.set_state({{"account", {{"auth_data", "new"}, {"accepted", {"old"}}}}});
  // held() lists ids. One that is not waiting gives false and leaves the held request where it is.
  EXPECT_FALSE(panel.release(panel.held()[0] + 1));
  // The release has to follow the patch. By now auth_data is "new", and "old" passes only because
  // it is in the accepted list, so a successful answer shows that the sign-in is judged at
  // release.
  EXPECT_TRUE(panel.release(panel.held()[0]));
  caller.join();
  // The first test says the thread stored a result, the second that this result holds an HTTP
  // answer.
  ASSERT_TRUE(late && *late);
  EXPECT_EQ(json::parse((*late)->body)["data"]["uuid"], "old");
  EXPECT_TRUE(panel.held().empty());

  // The empty array replaces the accepted list while auth_data stays "new", so the old sign-in now
  // gets the default expired_status, 401.
  panel.set_state({{"account", {{"accepted", json::array()}}}});
  EXPECT_EQ(ask("old")->status, 401);
  EXPECT_EQ(json::parse(ask("new")->body)["data"]["uuid"], "new");
}

TEST(PanelStandin, LogsEveryRequestWithHeadersAndBody) {
  tv::test::PanelStandin panel;
  httplib::Client client("127.0.0.1", panel.port());
  client.Post("/api/v1/passport/auth/login?x=1", httplib::Headers{{"Authorization", "tok"}}, R"({"email":"a"})",
              "application/json");
  // The log is filtered by path without the query, which is kept in a field of its own. Header
  // names are looked up in lower case, and the body is the raw text as sent.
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
  // The patch reaches one nested key: is_invite_force goes from 0 to 1 and its neighbour
  // app_description keeps its default.
  panel.set_state({{"guest_config", {{"is_invite_force", 1}}}});
  auto data = json::parse(get(panel, "/api/v1/guest/comm/config")->body)["data"];
  EXPECT_EQ(data["is_invite_force"], 1);
  EXPECT_EQ(data["app_description"], "Stand-in panel");
}

// Sends a signed-in request and returns status and parsed body together. No answer gives a null
// json; a body that is not JSON gives a discarded value instead of an exception, so the status can
// still be checked.
json post(tv::test::PanelStandin& panel, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", panel.port());
  auto res = client.Post(path, httplib::Headers{{"Authorization", "Bearer standin-auth-1"}}, body.dump(),
                         "application/json");
  return res ? json{{"status", res->status}, {"body", json::parse(res->body, nullptr, false)}} : json();
}

// Returns the parsed body without the status, so a refusal shows only in its content, for instance
// as a missing "data".
json signed_get(tv::test::PanelStandin& panel, const std::string& path) {
  httplib::Client client("127.0.0.1", panel.port());
  auto res = client.Get(path, httplib::Headers{{"Authorization", "Bearer standin-auth-1"}});
  return res ? json::parse(res->body, nullptr, false) : json();
}

TEST(PanelStandin, OrdersArePricedFromThePlanAndCheckoutsAnswerAsScripted) {
  tv::test::PanelStandin panel;
  // The patched array replaces the whole plan list, leaving plan 5 alone in it. Checkout answers
  // are keyed by the payment method as a string, so method 3 in a request picks "3"; the
  // placeholders are filled in per order.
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
  // The coupon brings 2000 down to 1000. Plan 9 is not in the patched list, and its order comes
  // out at 1500.
  const Case cases[] = {
      {{{"plan_id", 5}, {"period", "month_price"}}, 2000, 0},
      {{{"plan_id", 5}, {"period", "month_price"}, {"coupon_code", "SAVE10"}}, 1000, 0},
      // Nothing to pay: pending all the same until its checkout.
      {{{"plan_id", 5}, {"period", "onetime_price"}}, 0, 0},
      {{{"plan_id", 9}, {"period", "month_price"}}, 1500, 0},
  };
  // The order of the cases is fixed by the checks further down, which address orders by number:
  // the first is the plain 2000 order, the second has the coupon, the third costs nothing. Moving
  // a case breaks them.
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
  // Method 1 has no entry in the patch above; its answer is type 1, which carries an address to go
  // to.
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217001"}, {"method", 1}})["body"]["type"], 1);
  auto image = get(panel, "/pay/qr/20261217001.svg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(image->body.find("<svg"), std::string::npos);

  // The order with nothing to pay is completed by its checkout, which takes the paid road.
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217003"}, {"method", 0}})["body"],
            (json{{"type", -1}, {"data", true}}));
  // An order with nothing to pay goes straight to status 3, whereas the one paid on the provider's
  // page below stops at 1.
  EXPECT_EQ(signed_get(panel, "/api/v1/user/order/detail?trade_no=20261217003")["data"]["status"], 3);

  // The provider's page on this panel: its address carries a session and a signature; its button pays.
  const json redirect = post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217002"}, {"method", 1}})["body"];
  EXPECT_EQ(redirect, (json{{"type", 1},
                            {"data", panel.base() + "/pay/page/20261217002?session=cs_20261217002&sign=sig20261217002"}}));
  auto pay_page = get(panel, "/pay/page/20261217002?session=cs_20261217002&sign=sig20261217002");
  ASSERT_TRUE(pay_page);
  EXPECT_NE(pay_page->body.find("Order 20261217002 awaits payment"), std::string::npos) << pay_page->body;
  EXPECT_NE(pay_page->body.find("id=\"pay\""), std::string::npos) << pay_page->body;
  // Opening the page must not pay: the status is read between the GET and the POST, and only the
  // POST moves it from 0 to 1.
  EXPECT_EQ(signed_get(panel, "/api/v1/user/order/detail?trade_no=20261217002")["data"]["status"], 0);
  // Like a browser on the provider's page, this client sends no Authorization header; the query of
  // the address goes along unchanged.
  httplib::Client browser("127.0.0.1", panel.port());
  auto paid_page = browser.Post("/pay/page/20261217002?session=cs_20261217002&sign=sig20261217002", "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(paid_page);
  EXPECT_NE(paid_page->body.find("Order 20261217002 is paid"), std::string::npos) << paid_page->body;
  EXPECT_EQ(signed_get(panel, "/api/v1/user/order/detail?trade_no=20261217002")["data"]["status"], 1);

  // A test settles the order; the panel then says nothing is left to pay.
  EXPECT_EQ(post(panel, "/__standin/order", {{"trade_no", "20261217001"}, {"status", 1}})["body"]["status"], 1);
  // Method 3 is still scripted as type 0, so the answer -1 shows that a settled order is
  // recognised before the scripted checkout is used.
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", "20261217001"}, {"method", 3}})["body"]["type"], -1);
  EXPECT_EQ(post(panel, "/__standin/order", {{"trade_no", "nope"}, {"status", 1}})["status"], 404);
}

TEST(PanelStandin, GiftCardsOfEachTypeAreRedeemedOnce) {
  tv::test::PanelStandin panel;
  // Naming std::tuple in the first entry fixes the element type, which lets the others be plain
  // braces.
  for (const auto& [code, type, value] : {std::tuple{"GIFT-1", 1, 5000}, {"GIFT-DAYS", 2, 30}, {"GIFT-TRAFFIC", 3, 100}}) {
    EXPECT_EQ(post(panel, "/api/v1/user/redeemgiftcard", {{"giftcard", code}})["body"]["data"],
              (json{{"type", type}, {"value", value}}));
    // The same code again is refused with 400. Use is tracked per code: spending one card leaves
    // the next redeemable.
    EXPECT_EQ(post(panel, "/api/v1/user/redeemgiftcard", {{"giftcard", code}})["status"], 400);
  }
}

// Each deployed-panel shape is off until a test switches it on.
TEST(PanelStandin, DeployedPanelShapesAreSwitchedOnPerTest) {
  tv::test::PanelStandin panel;
  httplib::Client client("127.0.0.1", panel.port());
  const std::string login = "/api/v1/passport/auth/login";
  // Breaks both field rules at once: the email has no @ and the password has five characters.
  const std::string short_login = R"({"email":"nobody","password":"short"})";
  auto refused = client.Post(login, short_login, "application/json");
  ASSERT_TRUE(refused);
  // With field_errors off, refuse_fields returns false and the sign-in goes on to the general
  // wrong-credentials message, which has status 422 as well.
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(refused->body, R"({"message":"邮箱或密码错误"})");
  EXPECT_EQ(get(panel, "/api/v1/user/info")->status, 401);
  // Redeems the card while the route still exists. A repeat would normally give 400, so the 404
  // further down can only come from the missing route.
  auto gift = client.Post("/api/v1/user/redeemgiftcard", httplib::Headers{{"Authorization", "Bearer standin-auth-1"}},
                          R"({"giftcard":"GIFT-1"})", "application/json");
  EXPECT_EQ(gift->status, 200);

  // missing_routes entries are compared with the end of the path, so the API prefix is left out.
  // Shapes not named here keep their defaults, among them the "Not Found" message.
  panel.set_state({{"shapes", {{"expired_status", 403}, {"field_errors", true}, {"missing_routes", {"/user/redeemgiftcard"}}}}});
  auto expired = get(panel, "/api/v1/user/info");
  EXPECT_EQ(expired->status, 403);
  EXPECT_EQ(json::parse(expired->body), json({{"message", "未登录或登陆已过期"}}));
  refused = client.Post(login, short_login, "application/json");
  EXPECT_EQ(refused->status, 422);
  // Compared as text on purpose: refuse_fields keeps the order of the rules, email before
  // password, and comparing parsed JSON would not notice a swap.
  EXPECT_EQ(refused->body,
            R"({"message":"The given data was invalid.","errors":{"email":["邮箱格式不正确"],"password":["密码必须大于 8 个字符"]}})");
  // Both sides are parsed here, so field order does not count. A plan_id sent as the string "1"
  // and an unknown period each bring an error of their own.
  EXPECT_EQ(post(panel, "/api/v1/user/order/save", {{"plan_id", "1"}, {"period", "weekly"}})["body"],
            json::parse(R"({"message":"The given data was invalid.","errors":{"plan_id":["套餐ID不能为空"],"period":["周期格式有误"]}})"));

  // With no application/json in the Accept header, answer_missing_route replies with an HTML page;
  // the same request with that header, below, gets JSON.
  auto page = client.Post("/api/v1/user/redeemgiftcard", httplib::Headers{{"Authorization", "Bearer standin-auth-1"}},
                          R"({"giftcard":"GIFT-1"})", "application/json");
  EXPECT_EQ(page->status, 404);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto asked = client.Post("/api/v1/user/redeemgiftcard",
                           httplib::Headers{{"Authorization", "Bearer standin-auth-1"}, {"Accept", "application/json"}},
                           R"({"giftcard":"GIFT-1"})", "application/json");
  EXPECT_EQ(asked->status, 404);
  EXPECT_EQ(json::parse(asked->body), json({{"message", "Not Found"}}));
  // Only the message changes; the route stays missing because missing_routes is untouched by this
  // patch.
  panel.set_state({{"shapes", {{"missing_message", ""}}}});
  asked = client.Post("/api/v1/user/redeemgiftcard",
                      httplib::Headers{{"Authorization", "Bearer standin-auth-1"}, {"Accept", "application/json"}},
                      R"({"giftcard":"GIFT-1"})", "application/json");
  EXPECT_EQ(json::parse(asked->body), json({{"message", ""}}));
}

// The messages come in English only for Content-Language en-US, with the shape on; a pending order blocks the
// next; notices come a page at a time.
TEST(PanelStandin, LanguagesPendingOrdersAndNoticePagesAreShapesToo) {
  tv::test::PanelStandin panel;
  httplib::Client client("127.0.0.1", panel.port());
  const std::string login = "/api/v1/passport/auth/login";
  const std::string wrong = R"({"email":"user@example.com","password":"wrong pass"})";
  // An empty language sends no Content-Language header at all, which is a different case from a
  // header with an unknown value.
  auto said = [&](const char* language) {
    httplib::Headers headers;
    if (*language) headers.emplace("Content-Language", language);
    return json::parse(client.Post(login, headers, wrong, "application/json")->body)["message"];
  };
  EXPECT_EQ(said("en-US"), "邮箱或密码错误");
  panel.set_state({{"shapes", {{"languages", true}}}});
  // panel_text compares the header with exactly "en-US", so de-DE falls back to Chinese and not to
  // English.
  EXPECT_EQ(said("en-US"), "Incorrect email or password");
  EXPECT_EQ(said("zh-CN"), "邮箱或密码错误");
  EXPECT_EQ(said("de-DE"), "邮箱或密码错误");
  EXPECT_EQ(said(""), "邮箱或密码错误");

  // Two saves in a row succeed while pending_blocks is off. They also leave the unpaid orders that
  // make the third save fail once it is on.
  ASSERT_EQ(post(panel, "/api/v1/user/order/save", {{"plan_id", 1}, {"period", "month_price"}})["status"], 200);
  ASSERT_EQ(post(panel, "/api/v1/user/order/save", {{"plan_id", 1}, {"period", "month_price"}})["status"], 200);
  panel.set_state({{"shapes", {{"pending_blocks", true}}}});
  const json blocked = post(panel, "/api/v1/user/order/save", {{"plan_id", 1}, {"period", "month_price"}});
  EXPECT_EQ(blocked["status"], 400);
  EXPECT_EQ(blocked["body"]["message"], "您有未付款或开通中的订单，请稍后再试或将其取消");

  json notices = json::array();
  for (int i = 1; i <= 7; ++i) notices.push_back({{"id", i}, {"title", "n"}, {"content", "c"}});
  // Seven notices at five a page: page 1 holds ids 1 to 5, page 2 holds 6 and 7, page 3 is empty.
  // The total stays 7, the full count and not the page's.
  panel.set_state({{"notices", notices}, {"shapes", {{"notice_page_size", 5}}}});
  const json first = signed_get(panel, "/api/v1/user/notice/fetch");
  EXPECT_EQ(first["data"].size(), 5u);
  EXPECT_EQ(first["total"], 7);
  const json second = signed_get(panel, "/api/v1/user/notice/fetch?current=2");
  ASSERT_EQ(second["data"].size(), 2u);
  EXPECT_EQ(second["data"][0]["id"], 6);
  EXPECT_TRUE(signed_get(panel, "/api/v1/user/notice/fetch?current=3")["data"].empty());
}

TEST(PanelStandin, AScriptedCardChargePaysTheOrderAndAWrongSubscriptionTokenIsRefused) {
  tv::test::PanelStandin panel;
  panel.set_state({{"shop", {{"checkout", {{"5", {{"type", 2}, {"data", true}}}}}}},
                   {"subscription", {{"token", "sub-token-1"}}}});
  const std::string trade_no = post(panel, "/api/v1/user/order/save", {{"plan_id", 1}, {"period", "month_price"}})["body"]["data"];
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", trade_no}, {"method", 5}})["body"],
            (json{{"type", 2}, {"data", true}}));
  // A type 2 checkout pays by itself: the order is at status 1 with no payment page and no
  // settling call in between.
  EXPECT_EQ(signed_get(panel, "/api/v1/user/order/detail?trade_no=" + trade_no)["data"]["status"], 1);

  // The token in the query is what admits this request; it carries no Authorization header.
  EXPECT_EQ(get(panel, "/api/v1/client/subscribe?token=sub-token-1")->status, 200);
  auto wrong = get(panel, "/api/v1/client/subscribe?token=other");
  EXPECT_EQ(wrong->status, 403);
  EXPECT_EQ(json::parse(wrong->body), json({{"message", "token is error"}}));
}

// A refused sign-in has no "data" in its reply, so the result is then null.
json user_info(tv::test::PanelStandin& panel) { return signed_get(panel, "/api/v1/user/info")["data"]; }
json subscribe_info(tv::test::PanelStandin& panel) { return signed_get(panel, "/api/v1/user/getSubscribe")["data"]; }

// A refused order has no "data" either, and turning that null into a string throws, so the calling
// test fails here and does not go on with an empty number.
std::string save_order(tv::test::PanelStandin& panel, int plan_id, const char* period) {
  return post(panel, "/api/v1/user/order/save", {{"plan_id", plan_id}, {"period", period}})["body"]["data"];
}

json order_detail(tv::test::PanelStandin& panel, const std::string& trade_no) {
  return signed_get(panel, "/api/v1/user/order/detail?trade_no=" + trade_no)["data"];
}

TEST(PanelStandin, TheBalancePaysWhatItCoversOfAnOrderAndComesBackOnCancel) {
  tv::test::PanelStandin panel;
  // Off by default: the balance stays and the order's total is the price.
  const std::string plain = save_order(panel, 1, "month_price");
  EXPECT_EQ(order_detail(panel, plain)["total_amount"], 1500);
  EXPECT_TRUE(order_detail(panel, plain)["balance_amount"].is_null());
  EXPECT_EQ(user_info(panel)["balance"], 2500);

  panel.set_state({{"shapes", {{"balance_pays", true}}}});
  // total is what remains to be paid after from_balance is taken off; balance_left is the
  // account's balance after that order.
  struct Case {
    int plan_id;
    const char* period;
    long long total, from_balance, balance_left;
  };
  // Balance 2500: a 1500 order is covered whole, a 3000 one takes the 1000 left and leaves 2000 to pay.
  const Case cases[] = {{1, "month_price", 0, 1500, 1000}, {2, "month_price", 2000, 1000, 0}, {1, "quarter_price", 4500, 0, 0}};
  std::vector<std::string> trade_nos;
  for (const auto& c : cases) {
    const std::string trade_no = save_order(panel, c.plan_id, c.period);
    const json detail = order_detail(panel, trade_no);
    EXPECT_EQ(detail["total_amount"], c.total) << c.plan_id << " " << c.period;
    // An order the balance did not touch reports null, not 0.
    if (c.from_balance == 0) {
      EXPECT_TRUE(detail["balance_amount"].is_null()) << detail;
    } else {
      EXPECT_EQ(detail["balance_amount"], c.from_balance) << detail;
    }
    EXPECT_EQ(user_info(panel)["balance"], c.balance_left);
    trade_nos.push_back(trade_no);
  }
  // The indexes follow the rows above: 0 is the order covered whole, 1 the one covered in part.
  const std::string covered = trade_nos[0];
  const std::string part_paid = trade_nos[1];
  // The order the balance paid of in part is cancelled: that part is the account's again.
  EXPECT_EQ(post(panel, "/api/v1/user/order/cancel", {{"trade_no", part_paid}})["status"], 200);
  // The 1000 taken for the cancelled order is back on a balance of 0; the 1500 spent on the
  // covered one stays spent.
  EXPECT_EQ(user_info(panel)["balance"], 1000);
  // The covered one is completed by its checkout, which takes the paid road.
  EXPECT_EQ(post(panel, "/api/v1/user/order/checkout", {{"trade_no", covered}, {"method", 0}})["body"],
            (json{{"type", -1}, {"data", true}}));
  EXPECT_EQ(order_detail(panel, covered)["status"], 3);
}

TEST(PanelStandin, APaidOrderGivesTheAccountItsPlanOnce) {
  tv::test::PanelStandin panel;
  panel.set_state({{"plans", json::array({{{"id", 1}, {"name", "Basic"}, {"transfer_enable", 100}, {"month_price", 1500}},
                                          {{"id", 2}, {"name", "Pro"}, {"transfer_enable", 300}, {"year_price", 30000},
                                           {"onetime_price", 9000}}})}});
  ASSERT_EQ(subscribe_info(panel)["plan"]["name"], "Basic");
  const long long before = subscribe_info(panel)["expired_at"];
  const std::string pro = save_order(panel, 2, "year_price");
  // Pending: nothing changes yet.
  EXPECT_EQ(subscribe_info(panel)["plan_id"], 1);
  // The settling route has the same effect on the account as a payment: status 1 opens the plan.
  EXPECT_EQ(post(panel, "/__standin/order", {{"trade_no", pro}, {"status", 1}})["status"], 200);
  const json subscribe = subscribe_info(panel);
  EXPECT_EQ(subscribe["plan_id"], 2);
  EXPECT_EQ(subscribe["plan"]["name"], "Pro");
  // The plan's transfer_enable of 300 becomes 300 × 1024³ = 322122547200 on the account. The LL
  // suffix keeps the product from overflowing an int.
  EXPECT_EQ(subscribe["transfer_enable"], 300LL * 1024 * 1024 * 1024);
  EXPECT_EQ(subscribe["u"], 0);
  EXPECT_EQ(subscribe["d"], 0);
  EXPECT_EQ(user_info(panel)["plan_id"], 2);
  EXPECT_EQ(user_info(panel)["transfer_enable"], 300LL * 1024 * 1024 * 1024);
  // Another plan's year starts now.
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const long long ends = subscribe["expired_at"];
  // A year counts as 360 days, 31104000 seconds. The 60 second tolerance covers the time between
  // settling the order and reading the clock here.
  EXPECT_NEAR(static_cast<double>(ends), static_cast<double>(now + 360LL * 86400), 60.0);
  EXPECT_NE(ends, before);
  // Settled again, the order does not open twice; the same plan's next year runs on from its end.
  post(panel, "/__standin/order", {{"trade_no", pro}, {"status", 3}});
  EXPECT_EQ(subscribe_info(panel)["expired_at"], ends);
  const std::string again = save_order(panel, 2, "year_price");
  post(panel, "/__standin/order", {{"trade_no", again}, {"status", 1}});
  // Exact this time, since the new end is reckoned from the stored one and not from the clock.
  EXPECT_EQ(subscribe_info(panel)["expired_at"], ends + 360LL * 86400);
  // A one-time plan does not run out.
  const std::string once = save_order(panel, 2, "onetime_price");
  post(panel, "/__standin/order", {{"trade_no", once}, {"status", 1}});
  EXPECT_TRUE(subscribe_info(panel)["expired_at"].is_null());
  EXPECT_TRUE(user_info(panel)["expired_at"].is_null());
}

TEST(PanelStandin, AnEchoAskedThroughTheProxyAnswersForTheCoresChosenNode) {
  // A controller on loopback, as the stand-in core's: the group's current node, behind its secret.
  tv::test::HttpTestServer controller;
  // The handler captures this by reference and reads it per request. It is changed only between
  // calls to get, which wait for their answer, so the server is not reading it at that moment.
  std::string now = "🇯🇵 Tokyo 01";
  controller.server().Get("/proxies/Proxy", [&](const httplib::Request& request, httplib::Response& response) {
    // exit_of_chosen_node sends the secret from the state as a bearer token; the 401 lets the test
    // see what happens when it is wrong.
    if (request.get_header_value("Authorization") != "Bearer s3cret") {
      response.status = 401;
      return;
    }
    response.set_content(json{{"name", "Proxy"}, {"type", "Selector"}, {"now", now}}.dump(), "application/json");
  });
  controller.start();
  const int port = controller.port();

  tv::test::PanelStandin panel;
  // Only paths listed here, matched exactly, ask the controller. Its port is cut out after the
  // last colon, and an address that is not plain http on loopback is ignored.
  panel.set_state({{"ip_echo_through",
                    {{"paths", {"/ip/s6"}},
                     {"controller", "http://127.0.0.1:" + std::to_string(port)},
                     {"secret", "s3cret"},
                     {"group", "Proxy"}}}});
  // The flag is 8 bytes and gives "JP"; the remaining " Tokyo 01" loses its leading space and its
  // trailing digits and spaces, leaving "Tokyo".
  json exit = json::parse(get(panel, "/ip/s6")->body);
  EXPECT_EQ(exit["country"], "JP");
  EXPECT_EQ(exit["city"], "Tokyo");
  // The last number comes from a hash of the node's name, between 10 and 249, so just the start of
  // the address is compared.
  EXPECT_EQ(exit["ip"].get<std::string>().rfind("192.0.2.", 0), 0u) << exit;
  now = "🇭🇰 Hong Kong 02";
  // The controller is asked afresh for this request, so the new node shows without a state patch.
  // The space inside the name survives, as trimming works on the ends.
  exit = json::parse(get(panel, "/ip/s6")->body);
  EXPECT_EQ(exit["country"], "HK");
  EXPECT_EQ(exit["city"], "Hong Kong");
  // Asked directly, the echo is the plain one; a node without a flag, or a wrong secret, too.
  EXPECT_EQ(json::parse(get(panel, "/ip/s1")->body)["ip"], "198.51.100.23");
  now = "DIRECT";
  EXPECT_EQ(json::parse(get(panel, "/ip/s6")->body)["ip"], "198.51.100.23");
  panel.set_state({{"ip_echo_through", {{"secret", "wrong"}}}});
  // A node with a flag is set again so that the fallback can come only from the wrong secret and
  // not from a missing flag.
  now = "🇯🇵 Tokyo 01";
  EXPECT_EQ(json::parse(get(panel, "/ip/s6")->body)["ip"], "198.51.100.23");
}

}  // namespace
