#include "auth/session.h"

#include <gtest/gtest.h>

#include "auth/account_env.h"
#include "utils/files.h"

namespace tv::auth {
namespace {

using test::AccountEnv;
using test::json;

const api::CacheKey kPlans = api::CacheKey::of(api::CacheKeyKind::Plans);

TEST(Session, LogoutEndsTheSignInEverywhere) {
  AccountEnv env;
  env.sign_in();
  api::api_cache().set_text(kPlans, "[]");
  ASSERT_TRUE(api::start_user_refresh());

  ASSERT_TRUE(logout());
  EXPECT_FALSE(api::user_refresh_running());
  EXPECT_FALSE(api::api_cache().get_stale_text(kPlans));
  EXPECT_FALSE(has_credentials());
  // The file no longer holds the session either.
  auto file = read_file(state::app_data_file_path());
  ASSERT_TRUE(file);
  auto document = state::decode_app_data_file(*file);
  ASSERT_TRUE(document);
  EXPECT_FALSE(document->credentials);

  EXPECT_TRUE(logout()) << "a second logout is harmless";
  EXPECT_EQ(get_user_info().error(), "未登录");
  EXPECT_FALSE(check_session());
  EXPECT_TRUE(env.panel.requests().empty());
  EXPECT_TRUE(env.app->events().empty());
}

TEST(Session, AfterLogoutTheCachedUserIsGone) {
  AccountEnv env;
  env.sign_in();
  ASSERT_TRUE(get_user_info());
  ASSERT_TRUE(logout());
  EXPECT_EQ(get_user_info().error(), "未登录");
  EXPECT_EQ(refresh_user_info().error(), "未登录");
}

TEST(Session, TheUserIsCachedButRefreshAlwaysAsks) {
  AccountEnv env;
  env.sign_in();
  auto first = get_user_info();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->email, test::kEmail);
  ASSERT_TRUE(get_user_info());
  EXPECT_EQ(env.requests("/user/info").size(), 1u);
  ASSERT_TRUE(refresh_user_info());
  EXPECT_EQ(env.requests("/user/info").size(), 2u);
}

TEST(Session, CheckSessionAnswersOnlyTrueOrFalse) {
  AccountEnv env;
  EXPECT_FALSE(check_session());
  EXPECT_TRUE(env.panel.requests().empty());

  env.sign_in();
  EXPECT_TRUE(check_session());
  json asked = env.requests("/user/info");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["headers"]["authorization"], test::kAuthData);

  // A cached user survives a rejected check; the next panel read then expires the session.
  ASSERT_TRUE(get_user_info());
  env.panel.script({{"path", AccountEnv::api("/user/info")}, {"status", 401}, {"body", R"({"message":"x"})"}});
  EXPECT_FALSE(check_session());
  EXPECT_TRUE(env.app->events("session_expired").empty());
  EXPECT_TRUE(get_user_info()) << "still fresh in the cache";
  auto refreshed = refresh_user_info();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(json::parse(refreshed.error())["code"], "E4005");
  EXPECT_EQ(env.app->events("session_expired").size(), 1u);
  EXPECT_FALSE(has_credentials()) << "a sign-in the panel refuses is never sent again";
}

TEST(Session, BeforeTheEndpointIsChosen) {
  AccountEnv env(false);
  env.sign_in();
  EXPECT_FALSE(check_session());
  EXPECT_EQ(current_api_url(), std::nullopt);
  EXPECT_EQ(get_user_info().error(), "E_API_NOT_INIT");
  api::set_api_endpoint("https://panel.example/", "api/v1");
  EXPECT_EQ(current_api_url(), "https://panel.example/");
}

}  // namespace
}  // namespace tv::auth
