/*
 * Follows a stored sign-in through its life: logout, the cached user, the yes-or-no session check,
 * a missing endpoint, and an expiry that overlaps the next login. Credentials, API cache, user
 * refresh and app handle are reached through global functions, so each test first builds an
 * AccountEnv and then changes that shared state in a set order. The last test swaps in an app
 * handle that blocks inside the expiry event, which makes the overlap repeatable.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "auth/account_env.h"
#include "auth/sign_in.h"
#include "utils/files.h"

namespace tv::auth {
namespace {

using test::AccountEnv;
using test::json;

const api::CacheKey kPlans = api::CacheKey::of(api::CacheKeyKind::Plans);

TEST(Session, LogoutEndsTheSignInEverywhere) {
  AccountEnv env;
  env.sign_in();
  // The cached plans and the running refresh are set up first, so that their absence afterwards is
  // the work of logout.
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
  // Covers the whole test: logout itself asks the panel nothing, and the calls after it fail
  // before any request is sent.
  EXPECT_TRUE(env.panel.requests().empty());
  EXPECT_TRUE(env.app->events().empty());
}

TEST(Session, AfterLogoutTheCachedUserIsGone) {
  AccountEnv env;
  env.sign_in();
  // Fills the cache, so the failure after logout shows that a cached user does not answer for
  // someone signed out.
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
  // Two calls but one request: the second was answered from the cache. The refresh below raises
  // the count to 2.
  EXPECT_EQ(env.requests("/user/info").size(), 1u);
  ASSERT_TRUE(refresh_user_info());
  EXPECT_EQ(env.requests("/user/info").size(), 2u);
}

TEST(Session, CheckSessionAnswersOnlyTrueOrFalse) {
  AccountEnv env;
  EXPECT_FALSE(check_session());
  // With no sign-in stored the answer is false without a request.
  EXPECT_TRUE(env.panel.requests().empty());

  env.sign_in();
  EXPECT_TRUE(check_session());
  json asked = env.requests("/user/info");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["headers"]["authorization"], test::kAuthData);

  // A cached user survives a rejected check; the next panel read then expires the session.
  ASSERT_TRUE(get_user_info());
  // Scripted only after get_user_info has filled the cache; with an empty cache the later
  // get_user_info would meet this 401 itself.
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
  // Signed in on purpose, so that the failures below come from the missing endpoint and not from a
  // missing sign-in.
  env.sign_in();
  EXPECT_FALSE(check_session());
  EXPECT_EQ(current_api_url(), std::nullopt);
  EXPECT_EQ(get_user_info().error(), "E_API_NOT_INIT");
  api::set_api_endpoint("https://panel.example/", "api/v1");
  // The address comes back as it was given, with its trailing slash.
  EXPECT_EQ(current_api_url(), "https://panel.example/");
}

// Holds "session_expired" until released, noting whether the sign-in had already returned when it went out.
class HeldExpiry final : public app::AppHandle {
 public:
  // Blocks the thread that emits the expiry; other events return at once. The wait gives up the
  // mutex, so release() can take it, and signed_in is read only after the wait, so it covers the
  // whole time the event was held.
  void emit(std::string_view event, const app::EventJson&) override {
    if (event != "session_expired") return;
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    signed_in_first = signed_in.load();
    ++sent;
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return true; }
  void request_exit(int) override {}

  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // The predicate also catches an event that arrived before this call; after ten seconds without
    // one the answer is false.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Atomic because the sign-in thread sets it while emit may read it. The two plain fields below
  // are read by the test only after both threads are joined.
  std::atomic<bool> signed_in{false};
  bool signed_in_first = false;
  int sent = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
};

// A sign-in that opens its session while the expiry of the one before is under way waits for it: the page hears
// the end before the new session, which keeps its sign-in and its user refresh.
TEST(Session, AnExpiryUnderWayEndsItsOwnSessionNotTheNext) {
  AccountEnv env;
  env.sign_in();
  auto held = std::make_shared<HeldExpiry>();
  app::reset_global_app_handle_for_tests();
  app::set_global_app_handle(held);
  // The next login gets a different authorization, so the stored sign-in shows which session
  // survived.
  env.panel.set_state({{"account", {{"auth_data", "Bearer next"}, {"token", "tok-next"}}}});

  std::thread expiry([] {
    (void)api::session_failure_text(app::AppError::session_expired(api::sign_in_digest(test::kAuthData)));
  });
  // The login starts only once the expiry is inside emit, otherwise the two might not overlap.
  // EXPECT rather than ASSERT, because returning with a joinable thread would terminate the
  // process.
  EXPECT_TRUE(held->wait_entered()) << "the expiry never told the page";
  std::mutex mutex;
  std::condition_variable done;
  Result<api::User> user = fail(std::string("not yet"));
  std::thread sign_in([&] {
    auto answer = login(test::kEmail, test::kPassword);
    held->signed_in = true;
    std::lock_guard lock(mutex);
    user = std::move(answer);
    done.notify_all();
  });
  {
    // Time for a sign-in that did not wait to return; one that waits never does before the release.
    std::unique_lock lock(mutex);
    // Running into the timeout is the expected outcome, so the result is not checked.
    done.wait_for(lock, std::chrono::seconds(1), [&] { return held->signed_in.load(); });
  }
  // Must come before the joins: the expiry thread stays blocked in emit until then.
  held->release();
  expiry.join();
  sign_in.join();

  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(held->sent, 1);
  EXPECT_FALSE(held->signed_in_first) << "the page heard the end after the new session";
  ASSERT_TRUE(env.stored());
  EXPECT_EQ(env.stored()->auth_data, "Bearer next");
  EXPECT_TRUE(api::start_user_refresh());
  EXPECT_TRUE(api::user_refresh_running());
}

}  // namespace
}  // namespace tv::auth
