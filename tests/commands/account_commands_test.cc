#include "commands/account_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "auth/account_env.h"

namespace tv::commands {
namespace {

using auth::test::AccountEnv;
using nlohmann::json;

class AccountCommands : public ::testing::Test {
 protected:
  AccountCommands() : dispatcher_(state_) { register_account_commands(dispatcher_); }

  app::Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call_sync(name, std::move(args), env.app);
  }
  app::ReplyJson ok(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? *reply : app::ReplyJson();
  }
  std::string failure(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_FALSE(reply) << name << " answered " << (reply ? reply->dump() : "");
    return reply ? std::string() : reply.error();
  }

  AccountEnv env;
  app::AppState state_;
  app::Dispatcher dispatcher_;
};

TEST_F(AccountCommands, AllThirtyTwoAreRegistered) {
  const std::vector<std::string> names = {
      "login", "register", "send_email_verify", "reset_password", "logout", "check_session", "has_credentials",
      "get_user_info", "refresh_user_info", "get_user_refresh_status", "get_current_api_url",
      "fetch_and_save_subscription", "load_subscription", "get_subscription_path", "check_subscription_exists",
      "delete_subscription_file", "preload_user_data", "fetch_plans", "fetch_orders", "get_payment_methods",
      "get_traffic_log", "get_invite_info", "get_notices", "invalidate_cache", "save_order", "get_order_detail",
      "checkout_order", "cancel_order", "check_coupon", "redeem_gift_card", "generate_invite_code",
      "set_panel_language"};
  EXPECT_EQ(names.size(), 32u);
  for (const auto& name : names) EXPECT_TRUE(dispatcher_.has(name)) << name;
  app::Dispatcher bare(state_);
  EXPECT_EQ(dispatcher_.names().size(), bare.names().size() + 32u);
}

TEST_F(AccountCommands, SignInRoundTrip) {
  EXPECT_EQ(ok("has_credentials"), false);
  const auto user = ok("login", {{"email", auth::test::kEmail}, {"password", auth::test::kPassword}});
  EXPECT_EQ(user["email"], auth::test::kEmail);
  EXPECT_EQ(user["plan_name"], "Basic");
  EXPECT_EQ(user.size(), 14u);
  EXPECT_EQ(user.begin().key(), "email");
  EXPECT_EQ(ok("has_credentials"), true);
  EXPECT_EQ(ok("check_session"), true);
  EXPECT_EQ(ok("get_user_info")["email"], auth::test::kEmail);
  EXPECT_EQ(ok("get_user_refresh_status"), false);
  EXPECT_EQ(ok("get_current_api_url"), env.panel.base());
  EXPECT_EQ(ok("logout"), nullptr);
  EXPECT_EQ(ok("has_credentials"), false);
  EXPECT_EQ(failure("get_user_info"), "未登录");
}

TEST_F(AccountCommands, ArgumentsAreCheckedBeforeAnythingIsSent) {
  env.sign_in();
  struct Case {
    const char* command;
    json args;
    std::string failure_start;
  };
  const std::vector<Case> cases = {
      {"register", {{"email", "a@b.c"}, {"password", "p"}}, "command register missing required key emailCode"},
      {"reset_password", {{"email", "a@b.c"}, {"password", "p"}}, "command reset_password missing required key emailCode"},
      {"login", {{"email", "a@b.c"}, {"password", 5}}, "invalid args `password` for command `login`: "},
      {"save_order", {{"planId", 1.5}, {"period", "m"}}, "invalid args `planId` for command `save_order`: "},
      {"save_order", {{"planId", "3"}, {"period", "m"}}, "invalid args `planId` for command `save_order`: "},
      {"save_order", {{"planId", 2147483648LL}, {"period", "m"}}, "invalid args `planId` for command `save_order`: "},
      {"checkout_order", {{"tradeNo", "1"}}, "command checkout_order missing required key method"},
      {"check_coupon", {{"planId", 1}}, "command check_coupon missing required key code"},
      {"invalidate_cache", json::object(), "command invalidate_cache missing required key key"},
  };
  for (const auto& c : cases) {
    const std::string text = failure(c.command, c.args);
    EXPECT_NE(text.find(c.failure_start), std::string::npos) << c.command << ": " << text;
  }
  EXPECT_TRUE(env.panel.requests().empty());
}

TEST_F(AccountCommands, ShopRepliesInTheirPageForms) {
  env.sign_in();
  const auto trade_no = ok("save_order", {{"planId", 2}, {"period", "month_price"}, {"couponCode", nullptr}});
  ASSERT_TRUE(trade_no.is_string());
  EXPECT_EQ(env.requests("/user/order/save")[0]["body"], R"({"period":"month_price","plan_id":2})");
  const auto order = ok("get_order_detail", {{"tradeNo", trade_no}});
  EXPECT_EQ(order["trade_no"], trade_no);
  EXPECT_EQ(order.size(), 26u);
  EXPECT_EQ(order.begin().key(), "id") << "the record keeps its own member order";
  EXPECT_EQ(ok("checkout_order", {{"tradeNo", trade_no}, {"method", 1}})["payment_type"], "redirect");
  EXPECT_EQ(ok("cancel_order", {{"tradeNo", trade_no}}), nullptr);
  EXPECT_EQ(ok("check_coupon", {{"planId", 2}, {"code", "SAVE10"}}).dump(),
            R"({"valid":true,"name":"Ten off","type":1,"value":1000,"error":null})");
  EXPECT_EQ(ok("redeem_gift_card", {{"code", "nope"}}).dump(),
            R"({"success":false,"type":null,"value":null,"error":"礼品卡无效"})");
  EXPECT_EQ(ok("generate_invite_code"), nullptr);
  EXPECT_EQ(ok("invalidate_cache", {{"key", "all"}}), nullptr);
  EXPECT_EQ(failure("invalidate_cache", {{"key", "Plans"}}), "未知缓存键: Plans");
}

TEST_F(AccountCommands, SubscriptionFileCommands) {
  const std::string path = (env.app_dir() / "sub.yaml").string();
  EXPECT_EQ(ok("get_subscription_path"), path);
  EXPECT_EQ(ok("check_subscription_exists"), false);
  EXPECT_EQ(ok("load_subscription"), nullptr);
  env.sign_in();
  EXPECT_EQ(ok("fetch_and_save_subscription")["email"], auth::test::kEmail);
  EXPECT_EQ(ok("check_subscription_exists"), true);
  EXPECT_TRUE(ok("load_subscription").get<std::string>().starts_with("mixed-port:"));
  EXPECT_EQ(ok("delete_subscription_file"), nullptr);
  EXPECT_EQ(ok("check_subscription_exists"), false);
  EXPECT_EQ(ok("preload_user_data"), nullptr);
}

}  // namespace
}  // namespace tv::commands
