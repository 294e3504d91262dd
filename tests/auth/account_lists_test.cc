/*
 * Tests reading the account lists (plans, orders, payment methods, traffic log, invitation data)
 * through a shared cache. A read with no entry asks the panel and stores the answer, a fresh entry
 * answers alone, and a stale one answers at once while a background refresh runs. The fixture
 * signs in, scripts the panel and controls the age of entries with a manual clock. Tests wait for
 * refreshes before they count requests or look at events, since a refresh still under way could
 * change both.
 */
#include "auth/account_lists.h"

#include <gtest/gtest.h>

#include "auth/account_env.h"
#include "auth/preload.h"
#include "utils/clock.h"

namespace tv::auth {
namespace {

using namespace std::chrono_literals;
using test::AccountEnv;
using test::json;

json plan(int id, const std::string& name) { return {{"id", id}, {"name", name}}; }

// The five preloaded lists, answered by the panel.
void script_lists(AccountEnv& env, const json& plans) {
  env.panel.script(json::array({
      {{"path", AccountEnv::api("/user/plan/fetch")}, {"body", {{"data", plans}}}},
      {{"path", AccountEnv::api("/user/order/fetch")},
       {"body", {{"data", json::array({{{"plan_id", 1}, {"type", 1}, {"period", "month_price"}, {"trade_no", "T1"},
                                        {"total_amount", 100}}})}}}},
      {{"path", AccountEnv::api("/user/order/getPaymentMethod")},
       {"body", {{"data", json::array({{{"id", 1}, {"name", "Card"}, {"payment", "Stripe"}, {"icon", nullptr}}})}}}},
      {{"path", AccountEnv::api("/user/stat/getTrafficLog")},
       {"body", {{"data", json::array({{{"u", 1}, {"d", 2}, {"record_at", 1765929600}}})}}}},
      {{"path", AccountEnv::api("/user/invite/fetch")},
       {"body", {{"data", {{"codes", json::array({{{"id", 9}, {"user_id", 1}, {"code", "INV1"}, {"status", 0}, {"pv", 3},
                                 {"created_at", 1765929600}, {"updated_at", 1765929600}}})}, {"stat", {1, 2, 3, 4, 5}}}}}}},
  }));
}

class AccountLists : public ::testing::Test {
 protected:
  // The cache is reached through a free function and keeps a pointer to this clock, so entries age
  // only when a test advances it. A test that needs another answer scripts the path again, and the
  // later script wins over the one set here.
  AccountLists() {
    api::api_cache().set_clock(&clock);
    env.sign_in();
    script_lists(env, json::array({plan(1, "Basic")}));
  }
  // Refreshes still running may use the clock and the environment, so they are waited for first;
  // then the cache gives up its pointer before the members are destroyed.
  ~AccountLists() override {
    api::wait_cache_refreshes();
    api::api_cache().set_clock(nullptr);
  }

  std::size_t asked(const std::string& path) { return env.requests(path).size(); }

  // Members are destroyed in reverse order, so the clock outlives env.
  ManualClock clock;
  AccountEnv env;
};

TEST_F(AccountLists, AMissFetchesAndAFreshEntryAnswersWithoutThePanel) {
  auto plans = fetch_plans();
  ASSERT_TRUE(plans) << plans.error();
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ((*plans)[0].name, "Basic");
  clock.advance(60s);  // exactly the lifetime: still fresh
  ASSERT_TRUE(fetch_plans());
  EXPECT_EQ(asked("/user/plan/fetch"), 1u);
  EXPECT_TRUE(env.app->events("cache_updated").empty());
}

TEST_F(AccountLists, AStaleEntryAnswersAtOnceAndIsRefreshedOnceInTheBackground) {
  ASSERT_TRUE(fetch_plans());
  // The refresh takes a while, so the second stale read finds it under way.
  env.panel.script({{"path", AccountEnv::api("/user/plan/fetch")}, {"delay_ms", 300},
                    {"body", {{"data", json::array({plan(1, "Basic"), plan(2, "Pro")})}}}});
  // One nanosecond past the 60 s lifetime is enough to make the entry stale.
  clock.advance(60s + 1ns);
  auto first = fetch_plans();
  auto second = fetch_plans();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 1u) << "the stale value";
  EXPECT_EQ(second->size(), 1u);
  // The answer is held back 300 ms, so without this wait the count, the event and the new entry
  // would be checked too early.
  api::wait_cache_refreshes();
  EXPECT_EQ(asked("/user/plan/fetch"), 2u) << "one refresh for two stale reads";
  auto updates = env.app->events("cache_updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].payload["key"], "plans");
  ASSERT_TRUE(updates[0].payload["data"].is_array());
  EXPECT_EQ(updates[0].payload["data"][1]["name"], "Pro");
  // The refresh stored its entry at the current manual time, so this read finds it fresh: two
  // plans, and the request count stays at 2.
  EXPECT_EQ(fetch_plans()->size(), 2u);
  EXPECT_EQ(asked("/user/plan/fetch"), 2u);
}

TEST_F(AccountLists, EveryListAnswersFromTheCacheWithoutCredentials) {
  ASSERT_TRUE(fetch_orders());
  ASSERT_TRUE(get_payment_methods());
  ASSERT_TRUE(get_traffic_log());
  auto invite = get_invite_info();
  ASSERT_TRUE(invite) << invite.error();
  ASSERT_EQ(invite->codes.size(), 1u);
  EXPECT_EQ(invite->codes[0].code, "INV1");
  (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
  // A stored list answers with the credentials gone. Plans were not fetched in this test, so their
  // read is a miss, needs the sign-in and fails with the signed-out text.
  EXPECT_EQ(fetch_orders()->at(0).trade_no, "T1");
  EXPECT_EQ(get_payment_methods()->at(0).name, "Card");
  EXPECT_EQ(get_traffic_log()->size(), 1u);
  EXPECT_EQ(get_invite_info()->codes.size(), 1u);
  EXPECT_EQ(fetch_plans().error(), "未登录");
}

TEST_F(AccountLists, AFailedRefreshKeepsTheStaleEntryAndSendsNothing) {
  ASSERT_TRUE(get_payment_methods());
  env.panel.script({{"path", AccountEnv::api("/user/order/getPaymentMethod")}, {"status", 500}, {"body", "{}"}});
  clock.advance(301s);
  ASSERT_TRUE(get_payment_methods());
  api::wait_cache_refreshes();
  EXPECT_TRUE(env.app->events().empty());
  // The failed refresh did not renew the entry, so this read is stale again and starts another
  // one. One miss plus two failed refreshes make the 3 requests counted below.
  EXPECT_EQ(get_payment_methods()->size(), 1u);
  api::wait_cache_refreshes();
  EXPECT_EQ(asked("/user/order/getPaymentMethod"), 3u) << "each stale read tries again";
}

TEST_F(AccountLists, AnExpiredSessionDuringARefreshClearsTheCacheAndAnnouncesNoUpdate) {
  ASSERT_TRUE(get_traffic_log());
  // A second entry, for a path that is not refused, shows that the clearing reaches beyond the
  // list being refreshed.
  ASSERT_TRUE(fetch_plans());
  env.panel.script({{"path", AccountEnv::api("/user/stat/getTrafficLog")}, {"status", 401}, {"body", "{}"}});
  clock.advance(301s);
  ASSERT_TRUE(get_traffic_log());
  api::wait_cache_refreshes();
  EXPECT_EQ(env.app->events("session_expired").size(), 1u);
  EXPECT_TRUE(env.app->events("cache_updated").empty());
  // The plans entry is 301 s old, so a lookup of fresh text would find nothing either way; only
  // the stale lookup proves that it was removed.
  EXPECT_FALSE(api::api_cache().get_stale_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
}

TEST_F(AccountLists, InvitationDataEndsTheSessionOnlyOnTheRefusalOfTheSignIn) {
  // A 403 whose message is not the signed-out text is an ordinary refusal: the cache stays and the
  // caller gets plain text.
  env.panel.script({{"path", AccountEnv::api("/user/invite/fetch")}, {"status", 403}, {"body", R"({"message":"x"})"}});
  api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Plans), "[]");
  auto invite = get_invite_info();
  ASSERT_FALSE(invite);
  EXPECT_FALSE(invite.error().starts_with("{")) << "a display text, not a record";
  EXPECT_TRUE(env.app->events().empty());
  EXPECT_TRUE(api::api_cache().get_stale_text(api::CacheKey::of(api::CacheKeyKind::Plans)));

  // Both forms of a dead sign-in are tried. Each pass removes the credentials, hence the new
  // sign-in, and events are compared with the count taken just before the call.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {401, R"({"message":"x"})"}, {403, R"({"message":"未登录或登陆已过期"})"}}) {
    SCOPED_TRACE(status);
    env.sign_in();
    const auto before = env.app->events("session_expired").size();
    env.panel.script({{"path", AccountEnv::api("/user/invite/fetch")}, {"status", status}, {"body", body}});
    api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Plans), "[]");
    invite = get_invite_info();
    ASSERT_FALSE(invite);
    EXPECT_TRUE(invite.error().starts_with(R"({"code":"E4005")")) << invite.error();
    EXPECT_EQ(env.app->events("session_expired").size(), before + 1);
    EXPECT_FALSE(env.stored());
    EXPECT_FALSE(api::api_cache().get_stale_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
  }
}

TEST_F(AccountLists, AnUnreadableEntryIsAMiss) {
  api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Plans), "{not json");
  auto plans = fetch_plans();
  ASSERT_TRUE(plans) << plans.error();
  EXPECT_EQ(plans->size(), 1u);
  EXPECT_EQ(asked("/user/plan/fetch"), 1u);
  EXPECT_TRUE(api::api_cache().get_text(api::CacheKey::of(api::CacheKeyKind::Plans))->starts_with("["));
}

TEST_F(AccountLists, InvalidateTakesOnlyTheNamesThePageKnows) {
  for (auto kind : {api::CacheKeyKind::Plans, api::CacheKeyKind::Orders}) api::api_cache().set_text(api::CacheKey::of(kind), "[]");
  // Names match exactly: another case, a leading space or an unknown word is refused, and the
  // error repeats the name as given.
  for (const char* wrong : {"Plans", "custom", "", " plans"}) {
    EXPECT_EQ(invalidate_cache(wrong).error(), std::string("未知缓存键: ") + wrong);
  }
  EXPECT_TRUE(api::api_cache().get_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
  ASSERT_TRUE(invalidate_cache("plans"));
  EXPECT_FALSE(api::api_cache().get_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
  EXPECT_TRUE(api::api_cache().get_text(api::CacheKey::of(api::CacheKeyKind::Orders)));
  // Dropping a name that has no entry is a success too; nothing was stored under notices here, for
  // one.
  for (const char* name : {"plans", "orders", "notices", "user_info", "traffic_log", "invite_info", "payment_methods"}) {
    EXPECT_TRUE(invalidate_cache(name)) << name;
  }
  api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Orders), "[]");
  ASSERT_TRUE(invalidate_cache("all"));
  EXPECT_FALSE(api::api_cache().get_stale_text(api::CacheKey::of(api::CacheKeyKind::Orders)));
}

TEST_F(AccountLists, PreloadFillsEveryListOnceAndReplacesFreshEntries) {
  // A fresh entry does not keep the preload from fetching: this empty list must give way to the
  // one plan the panel answers.
  api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Plans), "[]");
  preload_user_data();
  api::wait_cache_refreshes();
  for (const char* path : {"/user/plan/fetch", "/user/order/fetch", "/user/order/getPaymentMethod",
                           "/user/stat/getTrafficLog", "/user/invite/fetch"}) {
    EXPECT_EQ(asked(path), 1u) << path;
  }
  EXPECT_EQ(fetch_plans()->size(), 1u) << "the preloaded list replaced the fresh one";
  ASSERT_TRUE(fetch_orders());
  ASSERT_TRUE(get_payment_methods());
  ASSERT_TRUE(get_traffic_log());
  ASSERT_TRUE(get_invite_info());
  // Still 1 + 1 + 1 requests after the reads above, so those were answered by the preloaded
  // entries.
  EXPECT_EQ(asked("/user/plan/fetch") + asked("/user/order/fetch") + asked("/user/invite/fetch"), 3u);
  EXPECT_TRUE(env.app->events().empty());
}

TEST_F(AccountLists, PreloadKeepsWhatAFailedFetchHadAndStoresTheRest) {
  const auto orders = api::CacheKey::of(api::CacheKeyKind::Orders);
  api::api_cache().set_text(orders, "[]");
  env.panel.script({{"path", AccountEnv::api("/user/order/fetch")}, {"status", 500}, {"body", "{}"}});
  preload_user_data();
  api::wait_cache_refreshes();
  // Each fetch stands alone: orders got a 500 and keep their earlier text, while plans are stored.
  EXPECT_EQ(api::api_cache().get_text(orders), "[]");
  EXPECT_TRUE(api::api_cache().get_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
}

TEST_F(AccountLists, PreloadSignedOutStartsNothing) {
  (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
  preload_user_data();
  api::wait_cache_refreshes();
  // The whole log must be empty, so the fixture's own sign-in and scripting send no request
  // either.
  EXPECT_TRUE(env.panel.requests().empty());
}

}  // namespace
}  // namespace tv::auth
