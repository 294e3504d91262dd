/*
 * Runs the panel's list fetches (plans, orders, payment methods, invitations, notices, traffic
 * log) against a scripted panel and checks the decoded lists and the failures. A test sets the
 * panel's state or scripts a route's reply, calls the fetch, then looks at the value or the error,
 * which in most cases is a JSON record with a code and details. One rule runs through the tests: a
 * refused sign-in gives E4005, one session_expired event and an emptied plan cache. Event counts
 * add up within a test, so ordinary refusals are tried before the one that ends the session.
 */
#include <gtest/gtest.h>

#include <functional>

#include "panel/cache_codecs.h"
#include "panel/invite_fetch.h"
#include "panel/notice.h"
#include "panel/order.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"
#include "panel_test_env.h"
#include "state/auth_credentials.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using test::PanelTestEnv;
using test::record_of;

// The failure text of a fetch, or nothing when it succeeded.
template <class Fetch>
std::optional<std::string> failure_of(Fetch fetch) {
  // The fetches return results with different value types. Reducing each to an optional text lets
  // one table hold them under a single std::function signature.
  auto result = fetch();
  if (result) return std::nullopt;
  return result.error();
}

// GoogleTest builds a new fixture object for each test, so env_ is made anew and the tests can
// compare event and request counts with exact numbers.
class PanelListTest : public ::testing::Test {
 protected:
  // The code and details of a failure that came back as an error record.
  static std::pair<std::string, std::string> record(const std::string& text) {
    // Fits only errors that are JSON records holding both keys as strings, since
    // get<std::string>() throws on another type. Plain refusals of the invitation fetch are bare
    // text and are compared with error() directly.
    const J r = record_of(text);
    return {r["code"].get<std::string>(), r["details"].get<std::string>()};
  }
  // The event count is the total for the test, so this suits a test in which one session has
  // ended. The cache check proves something only if fill_cache ran before the refusal: a cache
  // that was empty all along would pass it too.
  void expect_session_ended() {
    EXPECT_EQ(env_.app->events("session_expired").size(), 1u);
    EXPECT_FALSE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Plans)));
  }
  // The cached plan serves as a witness: it has to be gone once the session ends and still be
  // there after an ordinary refusal.
  void fill_cache() { cache_set_plans(CacheKey::of(CacheKeyKind::Plans), {Plan{.id = 1, .name = "cached"}}); }
  PanelTestEnv env_;
};

TEST_F(PanelListTest, PlanListEnvelopes) {
  // Each answer for the route takes over from the one before it, so the cases run one after
  // another on the same fixture. An empty array is a success with no plans, while null in its
  // place is a failure to read.
  env_.answer("/user/plan/fetch", 200, J{{"data", J::array()}});
  EXPECT_TRUE(fetch_plan_list()->empty());
  env_.answer("/user/plan/fetch", 200, J{{"data", nullptr}});
  auto null_data = record(fetch_plan_list().error());
  EXPECT_EQ(null_data.first, "E5001");
  EXPECT_EQ(null_data.second, "解析套餐列表失败: invalid type: null, expected a sequence");
  // One plan without an id fails the whole list: plan A before it is not returned on its own.
  env_.answer("/user/plan/fetch", 200, J{{"data", {{{"id", 1}, {"name", "A"}}, {{"name", "no id"}}}}});
  EXPECT_EQ(record(fetch_plan_list().error()).second, "解析套餐列表失败: missing field `id`");
  // A refusal without words, and a route the panel lacks, say the service is unavailable.
  for (int status : {200, 400}) {
    // The body has no data, so even status 200 counts as a refusal, and the empty message is
    // replaced by the general text.
    env_.answer("/user/plan/fetch", status, J{{"message", ""}});
    EXPECT_EQ(record(fetch_plan_list().error()), (std::pair<std::string, std::string>{"E4003", std::string(kServiceUnavailable)}));
  }
  for (int status : {404, 405}) {
    env_.answer("/user/plan/fetch", status, J::object());
    EXPECT_EQ(record(fetch_plan_list().error()).second, kServiceUnavailable);
  }
  // With no message key at all, a 400 gets the plan list's own text instead, so an empty message
  // and an absent one end differently.
  env_.answer("/user/plan/fetch", 400, J::object());
  EXPECT_EQ(record(fetch_plan_list().error()).second, "获取套餐列表失败");
}

TEST_F(PanelListTest, OrderListCarriesPlansAndKeepsItsOwnMapping) {
  // The order names its plan only by plan_id 2 and gives its amount as text. What comes back has
  // the plan record "Pro" inside it and the amount as the number 3000.
  env_.panel.set_state({{"shop", {{"orders", {{{"id", 1}, {"plan_id", 2}, {"type", 1}, {"period", "month_price"},
                                                {"trade_no", "T1"}, {"total_amount", "3000"}, {"surplus_order_ids", J::array()}}}}}}});
  auto orders = fetch_order_list();
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].trade_no, "T1");
  EXPECT_EQ((*orders)[0].total_amount, 3000);
  ASSERT_TRUE((*orders)[0].plan);
  EXPECT_EQ((*orders)[0].plan->name, "Pro");

  // A row is one scripted reply and the failure expected from it. Replies that are refusals or not
  // JSON give E4003, while JSON whose data is an object instead of a list gives E5001.
  struct Row {
    int status;
    J body;
    std::string content_type, code, details_prefix;
  };
  for (const Row& r : {Row{500, "<html/>", "text/html", "E4003", "获取订单列表失败"},
                       Row{200, "<html/>", "text/html", "E4003", "error decoding response body"},
                       Row{500, J::object(), "application/json", "E4003", "获取订单列表失败"},
                       Row{403, J{{"message", "banned"}}, "application/json", "E4003", "banned"},
                       Row{200, J{{"data", {{"a", 1}}}}, "application/json", "E5001", "解析订单列表失败: "}}) {
    env_.answer("/user/order/fetch", r.status, r.body, {{"content_type", r.content_type}});
    auto [code, details] = record(fetch_order_list().error());
    EXPECT_EQ(code, r.code) << r.body.dump();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that details begins with the prefix. The rest, such as the decoder's own words, is left
    // open.
    EXPECT_EQ(details.rfind(r.details_prefix, 0), 0u) << details;
  }
  fill_cache();
  env_.answer("/user/order/fetch", 401, J::object());
  EXPECT_EQ(record(fetch_order_list().error()).first, "E4005");
  expect_session_ended();
}

// A deployed panel refuses a dead sign-in with 403 "未登录或登陆已过期": the lists that end the session on a
// 401 end it on that too, the invitations as well; the refused sign-in is removed each time.
TEST_F(PanelListTest, ThePanelsOwn403EndsTheSessionWhereA401Would) {
  // The refusal comes from the panel's own check of the sign-in, not from a scripted route:
  // expired_status sets the status it uses, and a sign-in it does not know sets it off.
  env_.panel.set_state({{"shapes", {{"expired_status", 403}}}});
  test::store_credentials("Bearer someone-else");
  const std::vector<std::pair<std::string, std::function<std::optional<std::string>()>>> lists = {
      {"plans", [] { return failure_of(fetch_plan_list); }},
      {"orders", [] { return failure_of(fetch_order_list); }},
      {"payment methods", [] { return failure_of(fetch_payment_method_list); }},
      {"notices", [] { return failure_of(get_notices_cached); }},
      {"traffic log", [] { return failure_of(fetch_traffic_logs); }},
      {"invitations", [] { return failure_of(fetch_invite_data); }},
  };
  std::size_t expired = 0;
  for (const auto& [name, fetch] : lists) {
    SCOPED_TRACE(name);
    // The refusal before this one removed both the sign-in and the cached plan. Without putting
    // them back, the next fetch would have no sign-in to be refused, and the cache check would
    // pass for nothing.
    test::store_credentials("Bearer someone-else");
    fill_cache();
    auto failure = fetch();
    ASSERT_TRUE(failure);
    EXPECT_EQ(record(*failure).first, "E4005");
    // Exactly one more event is expected for each list: 1 after the plans, 2 after the orders, up
    // to 6 after the invitations.
    EXPECT_EQ(env_.app->events("session_expired").size(), ++expired);
    EXPECT_FALSE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Plans)));
    EXPECT_FALSE(state::load_credentials()) << "the refused sign-in is removed";
  }
  // Other refusals with 403 stay refusals.
  test::store_credentials(test::kAuth);
  // The same status and message give E4004 for plans but E4003 for orders. Both pass the panel's
  // words on, and the event count stays at six.
  env_.answer("/user/plan/fetch", 403, J{{"message", "banned"}});
  EXPECT_EQ(record(fetch_plan_list().error()), (std::pair<std::string, std::string>{"E4004", "banned"}));
  env_.answer("/user/order/fetch", 403, J{{"message", "banned"}});
  EXPECT_EQ(record(fetch_order_list().error()), (std::pair<std::string, std::string>{"E4003", "banned"}));
  EXPECT_EQ(env_.app->events("session_expired").size(), expired);
}

TEST_F(PanelListTest, PaymentMethods) {
  auto methods = fetch_payment_method_list();
  ASSERT_TRUE(methods) << methods.error();
  ASSERT_EQ(methods->size(), 2u);
  EXPECT_EQ((*methods)[0].handling_fee_percent, 2.5);
  EXPECT_EQ((*methods)[0].handling_fee_fixed, 100);
  EXPECT_EQ((*methods)[1].icon, "https://panel.invalid/wallet.png");
  // The method has no payment key, which fails the list as a reading error. The next reply, a 200
  // with a message and no data, is a refusal and keeps the panel's words.
  env_.answer("/user/order/getPaymentMethod", 200, J{{"data", {{{"id", 1}, {"name", "x"}}}}});
  EXPECT_EQ(record(fetch_payment_method_list().error()).second, "解析支付方式失败: missing field `payment`");
  env_.answer("/user/order/getPaymentMethod", 200, J{{"message", "closed"}});
  EXPECT_EQ(record(fetch_payment_method_list().error()).second, "closed");
  fill_cache();
  env_.answer("/user/order/getPaymentMethod", 401, J{{"message", "expired"}});
  EXPECT_EQ(record(fetch_payment_method_list().error()).first, "E4005");
  expect_session_ended();
}

TEST_F(PanelListTest, InvitationsEndTheSessionOnlyOnTheRefusalOfTheSignIn) {
  auto invite = fetch_invite_data();
  ASSERT_TRUE(invite) << invite.error();
  ASSERT_EQ(invite->codes.size(), 1u);
  EXPECT_EQ(invite->codes[0].code, "INVITE1");
  EXPECT_EQ(invite->stat, (InviteStat{2, 1200, 300, 10, 900}));

  // Null data is no failure here, unlike in the plan list: it reads as an InviteData with no codes
  // and a zero stat.
  env_.answer("/user/invite/fetch", 200, J{{"data", nullptr}});
  EXPECT_EQ(fetch_invite_data().value(), InviteData{});

  // The plain refusals come first, with the plan already cached, so that the two checks after them
  // can show that none of them ended the session.
  fill_cache();
  env_.answer("/user/invite/fetch", 403, J{{"message", "banned"}});
  EXPECT_EQ(fetch_invite_data().error(), "banned");
  // Status 401 alone is not enough to end the session: with an HTML body it is an ordinary
  // failure, while the JSON 401 at the end of the test does end it.
  env_.answer("/user/invite/fetch", 401, "<html>401</html>", {{"content_type", "text/html"}});
  EXPECT_EQ(fetch_invite_data().error(), "获取邀请信息失败");
  env_.answer("/user/invite/fetch", 500, J::object());
  EXPECT_EQ(fetch_invite_data().error(), "获取邀请信息失败");
  env_.answer("/user/invite/fetch", 200, "nope", {{"content_type", "text/plain"}});
  EXPECT_EQ(fetch_invite_data().error().rfind("error decoding response body", 0), 0u);
  EXPECT_TRUE(env_.app->events("session_expired").empty());
  EXPECT_TRUE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Plans)));

  env_.answer("/user/invite/fetch", 401, J{{"message", "expired"}});
  EXPECT_EQ(record(fetch_invite_data().error()).first, "E4005");
  expect_session_ended();
}

TEST_F(PanelListTest, NoticesAreCachedForFiveMinutes) {
  auto notices = get_notices_cached();
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ((*notices)[0].tags, std::vector<std::string>{"news"});
  // The entry still counts at exactly 300 seconds, so the request count stays at 1. One second
  // later it is too old and the panel is asked again.
  env_.clock.advance(300s);
  test::store_credentials(std::nullopt);  // a hit needs no sign-in
  EXPECT_EQ(get_notices_cached()->size(), 1u);
  EXPECT_EQ(env_.requests("/user/notice/fetch"), 1u);
  test::store_credentials(test::kAuth);
  env_.clock.advance(1s);
  // The notice has no title and cannot be read. The caller gets an empty list instead of an error,
  // and that list is cached as "[]".
  env_.answer("/user/notice/fetch", 200, J{{"data", {{{"id", 1}, {"content", "no title"}}}}});
  EXPECT_TRUE(get_notices_cached()->empty());
  EXPECT_EQ(env_.requests("/user/notice/fetch"), 2u);
  EXPECT_EQ(api_cache().get_text(CacheKey::of(CacheKeyKind::Notices)), "[]");
}

// A deployed panel sends five notices a page with the whole count in "total": every page is fetched, and the
// count is believed only as far as pages come with notices, twenty pages at most.
TEST_F(PanelListTest, NoticesAreFetchedPageByPageUpToTheirTotal) {
  // Twelve notices at five a page come as 5, 5 and 2. The third page reaches the total of 12, so
  // no fourth request follows.
  J notices = J::array();
  for (int i = 1; i <= 12; ++i) notices.push_back({{"id", i}, {"title", "n" + std::to_string(i)}, {"content", "c"}});
  env_.panel.set_state({{"notices", notices}, {"shapes", {{"notice_page_size", 5}}}});
  // Calling fetch_notices directly goes past the cache of get_notices_cached, so each call in this
  // test reaches the panel and its requests can be counted.
  auto all = fetch_notices(*panel_context(), test::kAuth);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 12u);
  EXPECT_EQ(all->back().id, 12);
  const auto asked = env_.panel.requests("/api/v1/user/notice/fetch");
  ASSERT_EQ(asked.size(), 3u);
  // The first page is asked for without a query; the page number appears from the second page on.
  EXPECT_EQ(asked[0]["query"], "");
  EXPECT_EQ(asked[1]["query"], "current=2");
  EXPECT_EQ(asked[2]["query"], "current=3");

  // A total the pages never reach ends at the first empty page.
  env_.panel.clear_log();
  env_.answer("/user/notice/fetch", 200, J{{"data", J::array()}, {"total", 99}});
  EXPECT_TRUE(fetch_notices(*panel_context(), test::kAuth)->empty());
  EXPECT_EQ(env_.requests("/user/notice/fetch"), 1u);
  // A panel that ignores the page asked for, with a total it never reaches: its one page once.
  env_.panel.clear_log();
  env_.answer("/user/notice/fetch", 200, J{{"data", {{{"id", 1}, {"title", "t"}, {"content", "c"}}}}, {"total", 1000}});
  // The repeat can be noticed only after a second page has been fetched, hence two requests for
  // one notice. The repeated notice is not added again, and no third page is asked for.
  EXPECT_EQ(fetch_notices(*panel_context(), test::kAuth)->size(), 1u);
  EXPECT_EQ(env_.requests("/user/notice/fetch"), 2u);
  // Pages that differ but never reach the total end after twenty.
  env_.panel.clear_log();
  env_.panel.reset();
  // The reset takes away the scripted reply, which would otherwise go on answering in place of the
  // notices set below. The sign-in is stored again after it.
  test::store_credentials(test::kAuth);
  notices = J::array();
  for (int i = 1; i <= 40; ++i) notices.push_back({{"id", i}, {"title", "n" + std::to_string(i)}, {"content", "c"}});
  env_.panel.set_state({{"notices", notices}, {"shapes", {{"notice_page_size", 1}}}});
  // Forty notices at one a page would take forty requests. Stopping at twenty is still a success,
  // with the twenty notices read so far.
  EXPECT_EQ(fetch_notices(*panel_context(), test::kAuth)->size(), 20u);
  EXPECT_EQ(env_.requests("/user/notice/fetch"), 20u);
}

// A later page that fails leaves the pages before it, answered but not kept, so the next call asks again; the
// end of the session on a later page still ends it.
TEST_F(PanelListTest, NoticesKeepTheirFirstPagesWhenALaterOneFails) {
  J notices = J::array();
  for (int i = 1; i <= 8; ++i) notices.push_back({{"id", i}, {"title", "n" + std::to_string(i)}, {"content", "c"}});
  env_.panel.set_state({{"notices", notices}, {"shapes", {{"notice_page_size", 5}}}});
  // Each case is a different failure of the second page. The last one has status 200 but a notice
  // without title and content, so a page that cannot be read counts like one that was not
  // delivered.
  const struct {
    const char* what;
    int status;
    J body;
  } later[] = {{"a server error", 500, J{{"message", "down"}}},
               {"an error page", 502, "<html>bad gateway</html>"},
               {"a missing route", 404, J{{"message", "Not Found"}}},
               {"a bad notice", 200, J{{"data", {{{"id", 6}}}}, {"total", 8}}}};
  for (const auto& c : later) {
    SCOPED_TRACE(c.what);
    // An empty cache makes the call go to the panel, and the cleared log makes the count of two
    // requests belong to this case alone.
    api_cache().clear_all();
    env_.panel.clear_log();
    // Routes match the path without its query: the newest answers the first page once, the other the second.
    env_.panel.script({{"path", "/api/v1/user/notice/fetch"}, {"method", "*"}, {"status", c.status}, {"body", c.body},
                       {"content_type", c.body.is_string() ? "text/html" : "application/json"}});
    // Five notices against a total of 8 are what make the fetch ask for a second page, which then
    // meets the failure.
    env_.panel.script({{"path", "/api/v1/user/notice/fetch"}, {"body", {{"data", J(notices.begin(), notices.begin() + 5)},
                                                                        {"total", 8}}},
                       {"times", 1}});
    auto shown = get_notices_cached();
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->size(), 5u);
    EXPECT_FALSE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Notices)));
    EXPECT_EQ(env_.requests("/user/notice/fetch"), 2u);
  }
  api_cache().clear_all();
  fill_cache();
  env_.panel.script({{"path", "/api/v1/user/notice/fetch"}, {"method", "*"}, {"status", 401},
                     {"body", J{{"message", "expired"}}}});
  env_.panel.script({{"path", "/api/v1/user/notice/fetch"}, {"body", {{"data", J(notices.begin(), notices.begin() + 5)},
                                                                      {"total", 8}}},
                     {"times", 1}});
  // An ended session outweighs the five notices already read: the caller gets the error, not the
  // first page.
  EXPECT_EQ(record(get_notices_cached().error()).first, "E4005");
  expect_session_ended();
}

TEST_F(PanelListTest, NoticeFailures) {
  // A panel without the route says so, as every call does; nothing is kept.
  env_.answer("/user/notice/fetch", 404, J{{"message", "Not Found"}});
  EXPECT_EQ(record(get_notices_cached().error()), (std::pair<std::string, std::string>{"E4003", std::string(kServiceUnavailable)}));
  EXPECT_FALSE(api_cache().get_text(CacheKey::of(CacheKeyKind::Notices)));
  // A 400 is not passed on as an error: the caller simply sees no notices.
  env_.answer("/user/notice/fetch", 400, J{{"message", "x"}});
  EXPECT_TRUE(get_notices_cached()->empty());
  // Emptied so that no list left from the 400 can answer in place of the next reply.
  api_cache().clear_all();
  env_.answer("/user/notice/fetch", 200, "<html/>", {{"content_type", "text/html"}});
  EXPECT_EQ(record(get_notices_cached().error()).first, "E4003");
  EXPECT_FALSE(api_cache().get_text(CacheKey::of(CacheKeyKind::Notices)));
  fill_cache();
  env_.answer("/user/notice/fetch", 401, J{{"message", "expired"}});
  EXPECT_EQ(record(get_notices_cached().error()).first, "E4005");
  expect_session_ended();
}

TEST_F(PanelListTest, TrafficLogAnswersOddRepliesWithAnEmptyList) {
  auto logs = fetch_traffic_logs();
  ASSERT_TRUE(logs) << logs.error();
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[1].server_rate, 1.5);
  EXPECT_EQ((*logs)[1].record_at, 1765929600);

  // Each of these is a success with no entries. In the last one record_at and log_at are two names
  // for the same field, so the entry counts as a repeat and cannot be read, yet the caller sees no
  // error.
  for (const auto& [status, body] : std::vector<std::pair<int, J>>{{400, J{{"message", "x"}}},
                                                                   {200, J{{"data", nullptr}}},
                                                                   {200, J{{"message", "no data"}}},
                                                                   {200, J{{"data", {{{"record_at", 1}, {"log_at", 2}}}}}}}) {
    env_.answer("/user/stat/getTrafficLog", status, body);
    auto empty = fetch_traffic_logs();
    ASSERT_TRUE(empty) << body.dump();
    EXPECT_TRUE(empty->empty()) << body.dump();
  }
  // These two statuses are the exception to the empty list: a panel without the route is reported
  // as an error.
  for (int status : {404, 405}) {
    env_.answer("/user/stat/getTrafficLog", status, J{{"message", "x"}});
    EXPECT_EQ(record(fetch_traffic_logs().error()), (std::pair<std::string, std::string>{"E4003", std::string(kServiceUnavailable)}));
  }
  fill_cache();
  // An empty body is not JSON, so this 401 is an ordinary failure and no event follows. An empty
  // JSON object, as in the last reply of this test, is already enough to end the session.
  env_.answer("/user/stat/getTrafficLog", 401, "");
  EXPECT_EQ(record(fetch_traffic_logs().error()).first, "E4003");
  EXPECT_TRUE(env_.app->events("session_expired").empty());
  env_.answer("/user/stat/getTrafficLog", 403, J{{"message", "no"}});
  EXPECT_EQ(record(fetch_traffic_logs().error()), (std::pair<std::string, std::string>{"E4004", "no"}));
  env_.answer("/user/stat/getTrafficLog", 401, J::object());
  EXPECT_EQ(record(fetch_traffic_logs().error()).first, "E4005");
  expect_session_ended();
}

}  // namespace
}  // namespace tv::api
