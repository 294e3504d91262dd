#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "panel/cache_codecs.h"
#include "panel/user_profile.h"
#include "panel/user_refresh.h"
#include "panel_test_env.h"
#include "support/log_capture.h"
#include "utils/background.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using test::PanelTestEnv;
using test::record_of;

const CacheKey kUserKey = CacheKey::of(CacheKeyKind::UserInfo);

// GoogleTest builds a new fixture for each test, so scripted replies, logged requests and cached
// users don't carry over from one test to the next.
class PanelUserTest : public ::testing::Test {
 protected:
  // Calls the fetch directly instead of going through get_user_cached, so tests see the AppError
  // itself rather than its record text. A missing context throws, which keeps a setup failure from
  // passing as a fetch error.
  Result<User, app::AppError> profile() {
    auto context = panel_context();
    if (!context) throw std::runtime_error(context.error());
    return fetch_user_profile(*context, test::kAuth);
  }
  PanelTestEnv env_;
};

TEST_F(PanelUserTest, TheProfileMergesBothReplies) {
  auto user = profile();
  ASSERT_TRUE(user) << user.error().display();
  EXPECT_EQ(user->email, "user@example.com");
  EXPECT_EQ(user->transfer_enable, 107374182400);
  EXPECT_EQ(user->upload_traffic, 1024);
  EXPECT_EQ(user->download_traffic, 4096);
  EXPECT_EQ(user->expired_at, 1893456000);
  EXPECT_EQ(user->plan_id, 1);
  EXPECT_EQ(user->balance, 2500);
  EXPECT_EQ(user->commission_balance, 300);
  EXPECT_EQ(user->uuid, "0d6e3bb4-0000-4000-8000-000000000001");
  EXPECT_FALSE(user->banned);
  EXPECT_EQ(user->subscribe_token, "sub-token-1");
  EXPECT_EQ(user->subscribe_url, env_.panel.base() + "/api/v1/client/subscribe?token=sub-token-1");
  EXPECT_EQ(user->reset_day, 15);
  EXPECT_EQ(user->plan_name, "Basic");
  auto subscribe = env_.panel.requests("/api/v1/user/getSubscribe");
  auto info = env_.panel.requests("/api/v1/user/info");
  ASSERT_EQ(subscribe.size(), 1u);
  ASSERT_EQ(info.size(), 1u);
  // The subscription is asked for first; the failure test below relies on this when it expects no
  // user information request after a 401.
  EXPECT_LT(subscribe[0]["seq"], info[0]["seq"]);
}

TEST_F(PanelUserTest, NullSubscriptionDataKeepsTheUserInformation) {
  env_.answer("/user/getSubscribe", 200, J{{"data", nullptr}});
  auto user = profile();
  ASSERT_TRUE(user) << user.error().display();
  // The merged email comes from the subscription reply: it's empty here although the user
  // information must carry one to parse at all. The balance comes from the user information and
  // survives.
  EXPECT_EQ(user->email, "");
  EXPECT_EQ(user->transfer_enable, 0);
  EXPECT_EQ(user->plan_name, std::nullopt);
  EXPECT_EQ(user->balance, 2500);
}

TEST_F(PanelUserTest, EitherRequestFailsTheProfile) {
  env_.answer("/user/getSubscribe", 200, J{{"message", "no subscription"}});
  EXPECT_EQ(profile().error(), app::AppError::api_rejected("no subscription"));
  // An array has no message to quote, so the error falls back to a fixed text.
  env_.answer("/user/getSubscribe", 200, J::array());
  EXPECT_EQ(profile().error(), app::AppError::api_rejected("获取订阅信息失败"));

  env_.panel.reset();
  env_.answer("/user/getSubscribe", 401, J{{"message", "expired"}});
  EXPECT_EQ(profile().error().code(), "E4005");
  EXPECT_EQ(env_.requests("/user/info"), 0u);

  // Drops the scripted 401, which would otherwise fail the subscription request before the user
  // information is read.
  env_.panel.reset();
  env_.answer("/user/info", 200, J{{"data", {{"transfer_enable", 1}}}});
  auto missing_email = profile();
  EXPECT_EQ(missing_email.error().code(), "E5001");
  EXPECT_EQ(missing_email.error().display(), "解析用户信息失败: missing field `email`");
}

TEST_F(PanelUserTest, TheCachedUserLivesSixtySeconds) {
  auto first = get_user_cached();
  ASSERT_TRUE(first) << first.error();
  // The limit is inclusive: at exactly 60 seconds the entry still serves, and at 61 both requests
  // go out again.
  env_.clock.advance(60s);
  EXPECT_EQ(get_user_cached().value(), *first);
  EXPECT_EQ(env_.requests("/user/getSubscribe"), 1u);
  env_.clock.advance(1s);
  EXPECT_TRUE(get_user_cached());
  EXPECT_EQ(env_.requests("/user/getSubscribe"), 2u);
  EXPECT_EQ(env_.requests("/user/info"), 2u);
}

TEST_F(PanelUserTest, AnUnreadableCachedUserIsReplaced) {
  // Valid JSON without the email the codec needs, so the entry counts as a miss and the fetched
  // user overwrites it.
  api_cache().set_text(kUserKey, R"({"uuid":"no email"})");
  auto user = get_user_cached();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, "user@example.com");
  EXPECT_EQ(api_cache().get<UserCodec>(kUserKey), *user);
}

TEST_F(PanelUserTest, CachedUserFailures) {
  test::store_credentials(std::nullopt);
  // Being signed out gives plain text, not a JSON record, and nothing is sent.
  EXPECT_EQ(get_user_cached().error(), "未登录");
  EXPECT_EQ(env_.panel.requests().size(), 0u);

  test::store_credentials("Bearer someone-else");
  // The task is running so that the expiry found by the cached fetch can be seen to stop it.
  ASSERT_TRUE(start_user_refresh());
  auto expired = get_user_cached();
  ASSERT_FALSE(expired);
  EXPECT_EQ(record_of(expired.error())["code"], "E4005");
  EXPECT_FALSE(user_refresh_running());
  EXPECT_EQ(env_.app->events("session_expired").size(), 1u);
  EXPECT_FALSE(api_cache().get_text(kUserKey));

  test::store_credentials(test::kAuth);
  env_.answer("/user/info", 500, J{{"message", "db"}});
  const J record = record_of(get_user_cached().error());
  EXPECT_EQ(record["code"], "E4003");
  EXPECT_EQ(record["details"], "服务器错误: db");
}

// --- the refresh task -------------------------------------------------------------------------------------

class UserRefreshTest : public PanelUserTest {
 protected:
  // Runs before any test body can start the task, so the task never sleeps on another time source.
  UserRefreshTest() { set_user_refresh_time_for_tests(&time_, &time_); }
  // The task must be gone before the time it sleeps on.
  ~UserRefreshTest() override {
    // The environment's own cleanup would come too late, since time_ is destroyed before env_.
    end_user_refresh_for_tests();
    wait_user_refresh_idle(5s);
    set_user_refresh_time_for_tests(nullptr, nullptr);
  }
  // Lets the task reach its next wait, then moves time on by one interval.
  void tick() {
    // Advancing before the task sleeps would start its wait from the later time, and the tick
    // would be missed.
    time_.wait_for_sleepers(1);
    time_.advance(kUserRefreshInterval);
  }
  // Polls the stand-in's log until the path has been asked `count` times.
  bool wait_requests(const std::string& path, std::size_t count) {
    // Gives up after 500 pauses of 10 ms, about five seconds of real time.
    for (int i = 0; i < 500; ++i) {
      if (env_.requests(path) >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ManualTime time_;
};

TEST_F(UserRefreshTest, RefreshesEveryIntervalAndPushesTheUser) {
  ASSERT_TRUE(start_user_refresh());
  EXPECT_FALSE(start_user_refresh());
  time_.wait_for_sleepers(1);
  // Starting doesn't fetch; the first refresh comes one full interval later.
  EXPECT_EQ(env_.requests("/user/getSubscribe"), 0u);

  for (std::size_t round = 1; round <= 2; ++round) {
    tick();
    ASSERT_TRUE(env_.app->wait_for("user_info_updated", round));
    EXPECT_EQ(env_.requests("/user/getSubscribe"), round);
  }
  auto events = env_.app->events("user_info_updated");
  const User fetched = *api_cache().get<UserCodec>(kUserKey);
  // Comparing dumped text also catches a change in key order, which comparing JSON values could
  // miss.
  EXPECT_EQ(events.back().payload.dump(), *write_user(fetched)) << "the record's text, keys in order";
  EXPECT_EQ(events.back().payload["email"], "user@example.com");
}

TEST_F(UserRefreshTest, AStopDuringTheWaitEndsTheTaskAtThePendingTickWithoutARefresh) {
  tv::test::LogCapture log(env_.tmp() / "logs", "tessavorn::api::user_refresh");
  const std::string ended = "INFO [UserRefresh] User info refresh task stopped";
  ASSERT_TRUE(start_user_refresh());
  time_.wait_for_sleepers(1);
  stop_user_refresh();
  EXPECT_FALSE(user_refresh_running());
  // The stop only clears the flag: the pending wait runs to its tick, and only then does the task end.
  EXPECT_FALSE(wait_user_refresh_idle(0ms));
  time_.wait_for_sleepers(1);
  EXPECT_EQ(log.count(ended), 0u);
  time_.advance(kUserRefreshInterval);
  EXPECT_TRUE(wait_user_refresh_idle(5s));
  EXPECT_EQ(log.count(ended), 1u);
  time_.advance(kUserRefreshInterval * 3);
  EXPECT_EQ(env_.requests("/user/getSubscribe"), 0u);
  EXPECT_TRUE(env_.app->events("user_info_updated").empty());
  // A new start after the stop runs one task again.
  ASSERT_TRUE(start_user_refresh());
  tick();
  ASSERT_TRUE(env_.app->wait_for("user_info_updated", 1));
}

TEST_F(UserRefreshTest, AFailedRefreshIsRetriedAtTheNextTick) {
  env_.answer("/user/getSubscribe", 502, "<html/>", {{"content_type", "text/html"}, {"times", 1}});
  ASSERT_TRUE(start_user_refresh());
  tick();
  // The request proves the task has woken, so the sleeper awaited next is its new wait, not the
  // old one.
  ASSERT_TRUE(wait_requests("/user/getSubscribe", 1));
  time_.wait_for_sleepers(1);  // the failed refresh is over
  EXPECT_TRUE(env_.app->events("user_info_updated").empty());
  EXPECT_TRUE(user_refresh_running());
  time_.advance(kUserRefreshInterval);
  ASSERT_TRUE(env_.app->wait_for("user_info_updated", 1));
}

// A deployed panel refuses a dead sign-in with 403 and its own words: the next refresh ends the session. A 403
// of other words, or a page a CDN or firewall in front of the panel answers with, is no end of the session:
// the refresh goes on and the sign-in stays.
TEST_F(UserRefreshTest, OnlyThePanelsOwn403EndsTheSessionWithinOneRefreshPeriod) {
  // The ending case must stay last: its panel state isn't undone, and the earlier rows expect no
  // session_expired event so far. The other replies are scripted for one use, so they don't leak
  // into the next row.
  const struct {
    const char* what;
    std::function<void()> refuse;
    bool ends;
  } refusals[] = {
      {"another 403 on the user information",
       [this] { env_.answer("/user/info", 403, J{{"message", "forbidden"}}, {{"times", 1}}); }, false},
      {"a 403 page", [this] {
         env_.answer("/user/getSubscribe", 403, "<html>denied</html>", {{"content_type", "text/html"}, {"times", 1}});
       }, false},
      {"the panel's own refusal", [this] {
         env_.panel.set_state({{"shapes", {{"expired_status", 403}}}});
         test::store_credentials("Bearer someone-else");
       }, true},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    test::store_credentials(test::kAuth);
    // Otherwise a request from the previous row would satisfy wait_requests at once.
    env_.panel.clear_log();
    r.refuse();
    ASSERT_TRUE(start_user_refresh());
    tick();
    ASSERT_TRUE(wait_requests("/user/getSubscribe", 1));
    if (r.ends) {
      EXPECT_TRUE(wait_user_refresh_idle(5s));
      EXPECT_FALSE(user_refresh_running());
      EXPECT_EQ(env_.app->events("session_expired").size(), 1u);
      EXPECT_FALSE(state::load_credentials());
    } else {
      time_.wait_for_sleepers(1);  // the failed refresh is over; the task waits for its next turn
      EXPECT_TRUE(user_refresh_running());
      EXPECT_TRUE(env_.app->events("session_expired").empty());
      EXPECT_TRUE(state::load_credentials());
      stop_user_refresh();
      // A stopped task leaves at its pending tick, so time must move before the next row can start
      // a new one.
      time_.advance(kUserRefreshInterval);
      EXPECT_TRUE(wait_user_refresh_idle(5s));
    }
    EXPECT_FALSE(api_cache().get_text(kUserKey));
  }
  EXPECT_TRUE(env_.app->events("user_info_updated").empty());
}

TEST_F(UserRefreshTest, AnExpiredSessionStopsTheTask) {
  test::store_credentials("Bearer someone-else");
  ASSERT_TRUE(start_user_refresh());
  tick();
  // No stop and no further tick is needed: the task ends itself once its refresh finds the session
  // expired.
  EXPECT_TRUE(wait_user_refresh_idle(5s));
  EXPECT_FALSE(user_refresh_running());
  EXPECT_EQ(env_.app->events("session_expired").size(), 1u);
  EXPECT_TRUE(env_.app->events("user_info_updated").empty());
}

}  // namespace
}  // namespace tv::api
