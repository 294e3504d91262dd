// Every panel call against the answers a broken, hostile or fronted panel gives: a body far too large (with
// and without its length), a route the panel lacks, and refusals that are not the panel's word on the
// sign-in. Each call answers what the page can say, in bounded memory, and only the panel's own end of the
// session removes the stored sign-in.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/account_lists.h"
#include "auth/account_env.h"
#include "auth/commerce.h"
#include "auth/email_code.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "auth/subscription.h"
#include "core/core_manager.h"
#include "panel/panel_request.h"
#include "remote/panel_http.h"
#include "support/peak_memory.h"

namespace tv::auth {
namespace {

using test::AccountEnv;
using test::json;

// A call of the page: its route below the API path, and its failure text (none when it succeeded).
struct Call {
  const char* name;
  const char* path;
  bool signed_in;
  std::function<std::optional<std::string>()> run;
};

template <class T>
std::optional<std::string> failure_of(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

std::vector<Call> panel_calls() {
  return {
      {"get_user_info", "/user/getSubscribe", true, [] { return failure_of(get_user_info()); }},
      {"get_user_info, its second request", "/user/info", true, [] { return failure_of(get_user_info()); }},
      {"check_session", "/user/info", true,
       []() -> std::optional<std::string> { return check_session() ? std::nullopt : std::optional<std::string>(""); }},
      {"fetch_and_save_subscription", "/user/getSubscribe", true, [] { return failure_of(fetch_and_save_subscription()); }},
      {"fetch_plans", "/user/plan/fetch", true, [] { return failure_of(fetch_plans()); }},
      {"fetch_orders", "/user/order/fetch", true, [] { return failure_of(fetch_orders()); }},
      {"get_payment_methods", "/user/order/getPaymentMethod", true, [] { return failure_of(get_payment_methods()); }},
      {"get_invite_info", "/user/invite/fetch", true, [] { return failure_of(get_invite_info()); }},
      {"get_notices", "/user/notice/fetch", true, [] { return failure_of(get_notices()); }},
      {"get_traffic_log", "/user/stat/getTrafficLog", true, [] { return failure_of(get_traffic_log()); }},
      {"get_order_detail", "/user/order/detail", true, [] { return failure_of(get_order_detail("T1")); }},
      {"save_order", "/user/order/save", true, [] { return failure_of(save_order({1, "month_price", std::nullopt})); }},
      {"checkout_order", "/user/order/checkout", true, [] { return failure_of(checkout_order("T1", 1)); }},
      {"cancel_order", "/user/order/cancel", true, [] { return failure_of(cancel_order("T1")); }},
      {"generate_invite_code", "/user/invite/save", true, [] { return failure_of(generate_invite_code()); }},
      {"check_coupon", "/user/coupon/check", true,
       []() -> std::optional<std::string> {
         auto checked = check_coupon(1, "SAVE10");
         if (!checked) return checked.error();
         return checked->error;
       }},
      {"redeem_gift_card", "/user/redeemgiftcard", true,
       []() -> std::optional<std::string> {
         auto redeemed = redeem_gift_card("GIFT-1");
         if (!redeemed) return redeemed.error();
         return redeemed->error;
       }},
      {"login", "/passport/auth/login", false, [] { return failure_of(login(test::kEmail, test::kPassword)); }},
      {"register", "/passport/auth/register", false,
       [] { return failure_of(register_account({"new@example.com", "password1", "123456", std::nullopt})); }},
      {"send_email_verify", "/passport/comm/sendEmailVerify", false,
       [] { return failure_of(send_email_verify(test::kEmail)); }},
      {"reset_password", "/passport/auth/forget", false,
       [] { return failure_of(reset_password(test::kEmail, "password2", "123456")); }},
  };
}

// What a failure tells the page: the code and text of an error record, or a plain text without a code.
struct Said {
  std::string code;
  std::string text;
};
Said said(const std::string& failure) {
  const json record = json::parse(failure, nullptr, false);
  if (record.is_object() && record.contains("code")) {
    return {record["code"].get<std::string>(), record["details"].is_string() ? record["details"].get<std::string>() : ""};
  }
  return {"", failure};
}

class PanelReplies : public ::testing::Test {
 protected:
  PanelReplies() { core::core_manager().reset_for_tests(); }
  ~PanelReplies() override { core::core_manager().reset_for_tests(); }

  // The panel as it was, the user signed in, nothing cached; then `path` answers as scripted.
  void answer(const Call& call, json route) {
    env.panel.reset();
    env.script_profile();
    api::api_cache().clear_all();
    env.sign_in();
    route["path"] = AccountEnv::api(call.path);
    route["method"] = "*";
    env.panel.script(route);
  }

  AccountEnv env;
};

TEST_F(PanelReplies, ABodyFarPastTheCapFailsEveryCallInBoundedMemoryWithOrWithoutItsLength) {
  const std::string too_large = body_too_large_text(api::kMaxReplyBytes);
  ASSERT_EQ(too_large, "response larger than the 4 MB limit, not read further");
  for (const auto& call : panel_calls()) {
    for (bool chunked : {false, true}) {
      SCOPED_TRACE(std::string(call.name) + (chunked ? ", chunked" : ", with its length"));
      // 300 MB of a JSON list that never ends.
      answer(call, {{"head", R"({"data":[)"}, {"body", "1,"}, {"repeat", 150'000'000}, {"chunked", chunked}});
      const std::uint64_t start = tv::test::reset_peak_memory();
      const auto failure = call.run();
      const std::uint64_t peak = tv::test::peak_memory();
      ASSERT_TRUE(failure);
      if (std::string(call.name) != "check_session") {
        EXPECT_EQ(said(*failure).text, too_large) << *failure;
      }
      EXPECT_LT(peak - std::min(peak, start), 40'000'000u);
      if (call.signed_in) {
        EXPECT_TRUE(has_credentials());
      }
    }
  }
  // A body just within the cap is read, and its parse stays bounded too.
  const Call plans = panel_calls()[4];
  ASSERT_STREQ(plans.name, "fetch_plans");
  answer(plans, {{"head", R"({"data":[)"}, {"body", "1,"}, {"repeat", (api::kMaxReplyBytes - 12) / 2}});
  const std::uint64_t start = tv::test::reset_peak_memory();
  const auto failure = plans.run();
  const std::uint64_t peak = tv::test::peak_memory();
  ASSERT_TRUE(failure);
  EXPECT_NE(said(*failure).text, too_large);
  EXPECT_LT(peak - std::min(peak, start), 100'000'000u);
}

// A route the panel does not have, however it says so: every call gives the page one text it knows, never an
// empty one, the panel's developer text or an empty list.
TEST_F(PanelReplies, AMissingRouteGivesEveryCallTheSameTextThePageKnows) {
  const struct {
    const char* what;
    json route;
  } shapes[] = {
      {"a JSON 404", {{"status", 404}, {"body", {{"message", "Not Found"}}}}},
      {"a JSON 404 without words", {{"status", 404}, {"body", {{"message", ""}}}}},
      {"an HTML 404", {{"status", 404}, {"body", "<!DOCTYPE html><title>Not Found</title>"}, {"content_type", "text/html"}}},
      {"a 405", {{"status", 405},
                 {"body", {{"message", "The GET method is not supported for this route. Supported methods: POST."}}}}},
  };
  for (const auto& call : panel_calls()) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(call.name) + ", " + shape.what);
      answer(call, shape.route);
      const auto failure = call.run();
      ASSERT_TRUE(failure) << "answered as a success";
      if (std::string(call.name) == "check_session") continue;
      const Said page = said(*failure);
      EXPECT_EQ(page.text, api::kServiceUnavailable) << *failure;
      if (!page.code.empty()) {
        EXPECT_EQ(page.code, "E4003") << *failure;
      }
      if (call.signed_in) {
        EXPECT_TRUE(has_credentials());
      }
    }
  }
}

// Only the panel's own answer ends the session: a page of a CDN or firewall in front of it, a 403 of other
// words or a 401 without JSON leaves the stored sign-in, and the panel's 403 for a dead sign-in removes it.
TEST_F(PanelReplies, OnlyThePanelsOwnRefusalOfTheSignInRemovesIt) {
  const struct {
    const char* what;
    json route;
    bool ends;
  } refusals[] = {
      {"a CDN's HTML 403",
       {{"status", 403}, {"body", "<html><body><h1>403 Forbidden</h1>cloudflare</body></html>"}, {"content_type", "text/html"}},
       false},
      {"a firewall's JSON 403", {{"status", 403}, {"body", {{"message", "Forbidden"}}}}, false},
      {"an HTML 401", {{"status", 401}, {"body", "<html>401 Authorization Required</html>"}, {"content_type", "text/html"}},
       false},
      {"the panel's 403", {{"status", 403}, {"body", {{"message", api::kSignInRejected}}}}, true},
      {"the panel's 401", {{"status", 401}, {"body", {{"message", api::kSignInRejected}}}}, true},
  };
  for (const auto& call : panel_calls()) {
    if (!call.signed_in) continue;
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(std::string(call.name) + ", " + refusal.what);
      answer(call, refusal.route);
      const std::size_t expired = env.app->events("session_expired").size();
      const auto failure = call.run();
      ASSERT_TRUE(failure);
      // A page in front of the panel is a request failure, which the page waits out: not a refusal.
      if (refusal.route.value("content_type", "") == "text/html" && std::string(call.name) != "check_session") {
        EXPECT_NE(said(*failure).code, "E4004") << *failure;
      }
      // check_session only asks; it ends nothing.
      const bool ended = refusal.ends && std::string(call.name) != "check_session";
      EXPECT_EQ(has_credentials(), !ended);
      EXPECT_EQ(env.app->events("session_expired").size(), expired + (ended ? 1 : 0));
    }
  }
}

}  // namespace
}  // namespace tv::auth
