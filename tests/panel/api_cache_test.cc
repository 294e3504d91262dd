/*
 * Checks how panel replies are kept under typed keys: how long an entry counts as fresh, what a
 * stale or unreadable one returns, and how a background refresh replaces it. A hand-driven clock
 * is shared by a private cache and the process-wide one, so ages are exact and no test sleeps. The
 * later tests go through read_stale_or_fetch, which works on the process-wide cache and may run
 * the fetch on another thread. Those tests use latches to fix the order and call
 * wait_cache_refreshes before checking results.
 */
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/recording_app.h"
#include "panel/api_cache.h"
#include "panel/cache_codecs.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;

const CacheKey kPlans = CacheKey::of(CacheKeyKind::Plans);

// Ids count up from 1 in the order of the names, so two calls with the same names give equal lists
// and can serve as the expected value.
std::vector<Plan> plans_named(std::initializer_list<const char*> names) {
  std::vector<Plan> out;
  std::int64_t id = 1;
  for (const char* name : names) out.push_back(Plan{.id = id++, .name = name});
  return out;
}

class ApiCacheTest : public ::testing::Test {
 protected:
  ApiCacheTest() {
    cache_.set_clock(&clock_);
    api_cache().set_clock(&clock_);
    api_cache().clear_all();
  }
  // The order matters: a refresh still running could write after the clear or read the clock, and
  // clock_ is destroyed soon after this body ends. Setting the clock to null detaches the
  // process-wide cache from it before then.
  ~ApiCacheTest() override {
    wait_cache_refreshes();
    api_cache().clear_all();
    api_cache().set_clock(nullptr);
  }

  ManualClock clock_;
  ApiCache cache_;
};

TEST(CacheKeyTable, NamesLogFormsAndLifetimes) {
  struct Row {
    CacheKeyKind kind;
    std::string_view name;
    std::string_view log;
    long ttl;
  };
  // Lifetimes are in seconds. The loop also goes back from name to key, so a kind missing from the
  // reverse lookup fails here.
  for (const Row& row : {Row{CacheKeyKind::Plans, "plans", "Plans", 60}, Row{CacheKeyKind::PaymentMethods, "payment_methods", "PaymentMethods", 300},
                         Row{CacheKeyKind::Notices, "notices", "Notices", 300}, Row{CacheKeyKind::TrafficLog, "traffic_log", "TrafficLog", 300},
                         Row{CacheKeyKind::UserInfo, "user_info", "UserInfo", 60}, Row{CacheKeyKind::InviteInfo, "invite_info", "InviteInfo", 300},
                         Row{CacheKeyKind::Orders, "orders", "Orders", 60}}) {
    const CacheKey key = CacheKey::of(row.kind);
    EXPECT_EQ(cache_key_name(key), row.name);
    EXPECT_EQ(cache_key_log_form(key), row.log);
    EXPECT_EQ(cache_key_ttl(key).count(), row.ttl);
    EXPECT_EQ(cache_key_from_name(row.name), key);
  }
  // The text holds a quote and a backslash, the two characters the log form has to escape: a"b\c
  // is logged as a\"b\\c inside quotes.
  const CacheKey custom = CacheKey::custom(R"(a"b\c)");
  EXPECT_EQ(cache_key_name(custom), "custom");
  EXPECT_EQ(cache_key_log_form(custom), R"(Custom("a\"b\\c"))");
  EXPECT_EQ(cache_key_ttl(custom).count(), 60);
  // All custom keys share this name, which drops their text, so there is no key to go back to.
  EXPECT_EQ(cache_key_from_name("custom"), std::nullopt);
  EXPECT_EQ(custom, CacheKey::custom(R"(a"b\c)"));
  EXPECT_FALSE(custom == CacheKey::custom("other"));
}

// The limit is inclusive: with a lifetime of 60 s the entry is fresh at 60 s and stale at 61 s.
// The bool in get_stale's pair is true once the entry is stale.
TEST_F(ApiCacheTest, FreshUntilTheLifetimeThenStaleButKept) {
  cache_.set<PlansCodec>(kPlans, plans_named({"A"}));
  clock_.advance(60s);
  EXPECT_EQ(cache_.get<PlansCodec>(kPlans), plans_named({"A"}));
  EXPECT_EQ(cache_.get_stale<PlansCodec>(kPlans)->second, false);
  clock_.advance(1s);
  EXPECT_EQ(cache_.get<PlansCodec>(kPlans), std::nullopt);
  auto stale = cache_.get_stale<PlansCodec>(kPlans);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->second);
  EXPECT_EQ(stale->first, plans_named({"A"}));
  EXPECT_TRUE(cache_.get_stale_text(kPlans));

  // A new store replaces the data and restarts the age.
  cache_.set<PlansCodec>(kPlans, plans_named({"B"}));
  // The clock stands at 61 s, so this read succeeds because the age now counts from the second
  // store.
  EXPECT_EQ(cache_.get<PlansCodec>(kPlans), plans_named({"B"}));
}

// The plan has no id, so the codec cannot read it. Both typed reads report a miss, yet the raw
// text is not evicted by the failed reading.
TEST_F(ApiCacheTest, TextTheReaderRefusesIsAMissAndStays) {
  cache_.set_text(kPlans, R"([{"name":"no id"}])");
  EXPECT_EQ(cache_.get<PlansCodec>(kPlans), std::nullopt);
  EXPECT_EQ(cache_.get_stale<PlansCodec>(kPlans), std::nullopt);
  EXPECT_TRUE(cache_.get_text(kPlans));
}

TEST_F(ApiCacheTest, AFailedWriteKeepsTheOldEntry) {
  cache_.set<PlansCodec>(kPlans, plans_named({"A"}));
  clock_.advance(30s);
  // The byte 0xff cannot occur in UTF-8, so this list has no valid JSON text. The space after it
  // ends the hex escape, which would otherwise swallow the letters b, a and d.
  cache_.set<PlansCodec>(kPlans, plans_named({"\xff bad utf-8"}));
  EXPECT_EQ(cache_.get<PlansCodec>(kPlans), plans_named({"A"}));
  // 30 s and 31 s make 61 s since the first store. Had the failed write restarted the age, the
  // entry would be 31 s old and still fresh.
  clock_.advance(31s);
  EXPECT_EQ(cache_.get<PlansCodec>(kPlans), std::nullopt);  // the old age counts on
}

TEST_F(ApiCacheTest, InvalidateAndClearAll) {
  cache_.set_text(kPlans, "[]");
  cache_.set_text(CacheKey::of(CacheKeyKind::Orders), "[]");
  // Nothing is stored under this key; invalidating it is harmless and leaves the other two entries
  // alone.
  cache_.invalidate(CacheKey::of(CacheKeyKind::Notices));
  cache_.invalidate(kPlans);
  EXPECT_FALSE(cache_.get_text(kPlans));
  EXPECT_TRUE(cache_.get_text(CacheKey::of(CacheKeyKind::Orders)));
  // A slow fetch would take its generation at this point, before the clear, and hand it back when
  // it stores.
  const auto before = cache_.generation();
  cache_.clear_all();
  EXPECT_FALSE(cache_.get_text(CacheKey::of(CacheKeyKind::Orders)));
  EXPECT_GT(cache_.generation(), before);
  // A store that began before the clear is dropped.
  EXPECT_FALSE(cache_.set_text_if(kPlans, "[]", before));
  EXPECT_FALSE(cache_.get_text(kPlans));
  EXPECT_TRUE(cache_.set_text_if(kPlans, "[]", cache_.generation()));
}

TEST_F(ApiCacheTest, OneRefreshMarkPerKeyAmongManyThreads) {
  std::atomic<int> winners{0};
  std::latch start(8);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The latch holds the threads until all eight have arrived, so that they compete for the
      // mark at nearly the same time.
      start.arrive_and_wait();
      if (cache_.try_mark_refreshing(kPlans)) ++winners;
    });
  }
  // Destroying a jthread joins it, so the count below is read after the last thread has finished.
  threads.clear();
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(cache_.try_mark_refreshing(CacheKey::of(CacheKeyKind::Orders)));
  cache_.unmark_refreshing(kPlans);
  // Marks are not counted: a second unmark does no harm, and one later mark still succeeds.
  cache_.unmark_refreshing(kPlans);
  EXPECT_TRUE(cache_.try_mark_refreshing(kPlans));
}

// --- stale-while-refresh ---------------------------------------------------------------------------------

class StaleReadTest : public ApiCacheTest {
 protected:
  events::test::AppEnv env_;
  // Atomic because a stale read runs the fetch away from the test's own thread.
  std::atomic<int> fetches_{0};
};

TEST_F(StaleReadTest, AMissFetchesAndAFreshEntryIsAnsweredWithoutAFetch) {
  std::function<Result<std::vector<Plan>>()> fetch = [&]() -> Result<std::vector<Plan>> {
    ++fetches_;
    return plans_named({"A"});
  };
  EXPECT_EQ(read_stale_or_fetch<PlansCodec>(kPlans, fetch).value(), plans_named({"A"}));
  clock_.advance(60s);
  EXPECT_EQ(read_stale_or_fetch<PlansCodec>(kPlans, fetch).value(), plans_named({"A"}));
  // A refresh started by mistake gets time to finish here, so it would show in the count and the
  // events below.
  wait_cache_refreshes();
  EXPECT_EQ(fetches_, 1);
  EXPECT_TRUE(env_.app->events("cache_updated").empty());

  // A failed fetch on a miss hands its error to the caller and stores nothing.
  EXPECT_EQ(read_stale_or_fetch<PaymentMethodsCodec>(CacheKey::of(CacheKeyKind::PaymentMethods),
                                                     std::function<Result<std::vector<PaymentMethod>>()>(
                                                         [] () -> Result<std::vector<PaymentMethod>> { return fail("down"); }))
                .error(),
            "down");
  EXPECT_FALSE(api_cache().get_text(CacheKey::of(CacheKeyKind::PaymentMethods)));
}

TEST_F(StaleReadTest, AStaleEntryIsAnsweredAtOnceAndRefreshedOnceInTheBackground) {
  cache_set_plans(kPlans, plans_named({"old"}));
  clock_.advance(61s);
  // Keeps the first refresh open during all five reads, so the later four meet a refresh already
  // under way. A read that waited for the fetch would hang here.
  std::latch release(1);
  std::function<Result<std::vector<Plan>>()> fetch = [&]() -> Result<std::vector<Plan>> {
    ++fetches_;
    release.wait();
    return plans_named({"new"});
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read_stale_or_fetch<PlansCodec>(kPlans, fetch).value(), plans_named({"old"}));
  // Must come before the wait, which would otherwise never return. The wait in turn must end
  // before the latch and the lambda, both locals, go out of scope.
  release.count_down();
  wait_cache_refreshes();
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(api_cache().get<PlansCodec>(kPlans), plans_named({"new"}));
  auto events = env_.app->events("cache_updated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["key"], "plans");
  EXPECT_EQ(events[0].payload["data"][0]["name"], "new");
  // The test sets just an id and a name, so the 22 keys show that unset fields are written to the
  // event too.
  EXPECT_EQ(events[0].payload["data"][0].size(), 22u);
}

TEST_F(StaleReadTest, ALogoutDuringARefreshLeavesTheCacheEmpty) {
  cache_set_plans(kPlans, plans_named({"old"}));
  clock_.advance(61s);
  // The first latch tells the test that the fetch has begun, the second holds it there. The clear
  // thus falls between the start of the refresh and its store, whose generation is then out of
  // date.
  std::latch fetching(1), release(1);
  std::function<Result<std::vector<Plan>>()> fetch = [&]() -> Result<std::vector<Plan>> {
    fetching.count_down();
    release.wait();
    return plans_named({"previous account"});
  };
  EXPECT_TRUE(read_stale_or_fetch<PlansCodec>(kPlans, fetch));
  fetching.wait();
  api_cache().clear_all();
  release.count_down();
  wait_cache_refreshes();
  EXPECT_FALSE(api_cache().get_text(kPlans));
  EXPECT_TRUE(env_.app->events("cache_updated").empty());
  // The mark is gone, so the next stale read may refresh again.
  EXPECT_TRUE(api_cache().try_mark_refreshing(kPlans));
  // Gives back the mark taken by the check above, as this cache is shared by the whole process.
  api_cache().unmark_refreshing(kPlans);
}

}  // namespace
}  // namespace tv::api
