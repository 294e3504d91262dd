#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "panel/cache_codecs.h"
#include "panel/invite_fetch.h"
#include "panel/notice.h"
#include "panel/order.h"
#include "panel/panel_request.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"
#include "panel/user_profile.h"
#include "panel/user_refresh.h"
#include "panel_test_env.h"
#include "support/log_capture.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;
using test::PanelTestEnv;
using test::record_of;

TEST(JoinUrl, TrimsBaseAndPathSlashesOnly) {
  struct Row {
    std::string base, path, expected;
  };
  for (const Row& r : {Row{"http://b///", "api/v1", "http://b/api/v1/user/info"},
                       Row{"http://b/", "//api/v1//", "http://b/api/v1/user/info"},
                       Row{"http://b", "", "http://b//user/info"}, Row{"http://b", "///", "http://b//user/info"},
                       Row{"http://b ", "api/v1", "http://b /api/v1/user/info"}, Row{"///", "api", "/api/user/info"}}) {
    EXPECT_EQ(join_url(r.base, r.path, "/user/info"), r.expected) << r.base << " + " << r.path;
  }
  // The endpoint is appended untouched, so a query in it survives.
  EXPECT_EQ(join_url("http://b", "api/v1", "/user/order/detail?trade_no=T1"), "http://b/api/v1/user/order/detail?trade_no=T1");
}

// Each panel path reads the stored sign-in through the one loader, with its log lines, signed in or not.
TEST(PanelCredentials, EveryPanelPathReadsTheSignInThroughTheOneLoader) {
  // Declared before the log capture, which takes its folder from it, and so destroyed after it.
  PanelTestEnv env;
  tv::test::LogCapture log(env.tmp() / "logs", "tessavorn::auth::credentials");
  // Results are discarded: the calls may succeed or fail, and the log lines alone are checked.
  const std::vector<std::pair<std::string, std::function<void()>>> paths = {
      {"user", [] { (void)get_user_cached(); }},
      {"plans", [] { (void)fetch_plan_list(); }},
      {"orders", [] { (void)fetch_order_list(); }},
      {"payment methods", [] { (void)fetch_payment_method_list(); }},
      {"invitations", [] { (void)fetch_invite_data(); }},
      {"notices", [] { (void)get_notices_cached(); }},
      {"traffic log", [] { (void)fetch_traffic_logs(); }},
  };
  for (const bool signed_in : {true, false}) {
    test::store_credentials(signed_in ? std::optional<std::string>(test::kAuth) : std::nullopt);
    for (const auto& [name, call] : paths) {
      SCOPED_TRACE(name + (signed_in ? " signed in" : " signed out"));
      // Some of these paths answer from the cache. An entry left by an earlier call could let them
      // return without reading the sign-in at all.
      api_cache().clear_all();
      // The log grows over all 14 calls, seven paths in two states, so each call is judged by the
      // difference it makes.
      const auto loading = log.count("DEBUG Loading credentials");
      const auto loaded = log.count("INFO Credentials loaded");
      const auto none = log.count("DEBUG No credentials found");
      call();
      EXPECT_EQ(log.count("DEBUG Loading credentials"), loading + 1);
      EXPECT_EQ(log.count("INFO Credentials loaded"), loaded + (signed_in ? 1 : 0));
      EXPECT_EQ(log.count("DEBUG No credentials found"), none + (signed_in ? 0 : 1));
    }
  }
}

// 401 and the panel's 403 end the session, other 403s are refusals, 5xx server errors, a route the panel lacks
// (404, 405) unavailable; the rest passes to the envelope.
TEST(ResponseStatus, Maps401And403And5xxAndMissingRoutes) {
  // An empty code means that the status alone decides nothing and the reply goes on to the
  // envelope check.
  struct Row {
    int status;
    J body;
    std::optional<std::string> code;
    std::string display;
  };
  // The server error range ends at 599; 600 passes through. A 403 shows the panel's message if it
  // is a string, so 5 gives the general text, and one particular message turns it into an expired
  // session. For 401, 404 and 405 the panel's own words are replaced by a fixed text.
  for (const Row& r : {Row{401, J{{"message", "gone"}}, "E4005", "Session expired"},
                       Row{403, J{{"message", "no"}}, "E4004", "no"}, Row{403, J{{"message", 5}}, "E4004", "请求失败"},
                       Row{403, J{{"message", "未登录或登陆已过期"}}, "E4005", "Session expired"},
                       Row{500, J::object(), "E4003", "服务器错误: 请求失败"},
                       Row{599, J{{"message", "down"}}, "E4003", "服务器错误: down"},
                       Row{200, J::object(), std::nullopt, ""}, Row{302, J::object(), std::nullopt, ""},
                       Row{404, J{{"message", "x"}}, "E4003", "服务暂时不可用，请稍后重试"},
                       Row{405, J{{"message", "The GET method is not supported for this route."}}, "E4003",
                           "服务暂时不可用，请稍后重试"},
                       Row{400, J{{"message", "x"}}, std::nullopt, ""}, Row{600, J::object(), std::nullopt, ""}}) {
    auto error = check_response_status(r.status, r.body);
    // Stops the test on a mismatch, so the code below is never read from an empty result.
    ASSERT_EQ(error.has_value(), r.code.has_value()) << r.status;
    if (!error) continue;
    EXPECT_EQ(error->code(), *r.code) << r.status;
    EXPECT_EQ(error->display(), r.display) << r.status;
  }
}

// A timeout has a code of its own; the other two kinds share one and differ in their text. A
// failed connection gets a fixed message, so "refused" is not shown, while the remaining kind
// passes its text on.
TEST(RequestError, TimeoutsConnectionsAndTheRest) {
  EXPECT_EQ(map_request_error(HttpError{HttpError::Kind::Timeout, "t"}).code(), "E4006");
  auto connect = map_request_error(HttpError{HttpError::Kind::Connect, "refused"});
  EXPECT_EQ(connect.code(), "E4003");
  EXPECT_EQ(connect.display(), "无法连接到服务器");
  auto other = map_request_error(HttpError{HttpError::Kind::InvalidRequest, "bad header"});
  EXPECT_EQ(other.code(), "E4003");
  EXPECT_EQ(other.display(), "bad header");
}

class PanelFrameTest : public ::testing::Test {
 protected:
  // Builds the context anew on each call, so an endpoint changed within a test takes effect. It
  // passes the authorization directly, which leaves the stored credentials out of these checks. A
  // missing endpoint throws, which the test framework reports as a failure.
  Result<UserInfo, app::AppError> user_info() {
    auto context = panel_context();
    if (!context) throw std::runtime_error(context.error());
    return fetch_user_info(*context, test::kAuth);
  }
  PanelTestEnv env_;
};

TEST_F(PanelFrameTest, SendsTheStoredAuthorizationAsItIs) {
  auto plans = fetch_plan_list();
  ASSERT_TRUE(plans) << plans.error();
  EXPECT_EQ(plans->size(), 2u);
  auto log = env_.panel.requests("/api/v1/user/plan/fetch");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  // The stored value is the whole header, scheme included; nothing is put in front of it.
  EXPECT_EQ(log[0]["headers"]["authorization"], test::kAuth);
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Tessavorn/1.0.0");
  // A GET has no body to describe.
  EXPECT_FALSE(log[0]["headers"].contains("content-type"));
  EXPECT_FALSE(log[0]["headers"].contains("accept-language"));
}

// Each row is one reply to the user info request, and each must fail. The body decides more than
// its label does: an empty 401 marked as JSON is a plain request failure, while a 401 with a JSON
// message ends the session. Likewise a 403 page in HTML gives E4003, but a 403 with a JSON message
// gives E4004.
TEST_F(PanelFrameTest, StatusesBodiesAndEnvelopes) {
  struct Row {
    int status;
    J body;
    std::string content_type;
    std::string code;
    std::string display_prefix;
  };
  // String bodies go out as they are, so "\"text\"" arrives as a JSON string and the HTML pages as
  // text that does not parse. In the 400 row usable data comes along with the message, and the
  // reply is still refused. The last two rows have the right envelope but a field of the wrong
  // type, which is a parse error, E5001.
  const std::vector<Row> rows = {
      {502, "<html>bad gateway</html>", "text/html", "E4003", "服务器错误: 请求失败"},
      {403, "<html>forbidden</html>", "text/html", "E4003", "请求失败"},
      {404, "<!DOCTYPE html><html>Not Found</html>", "text/html", "E4003", "服务暂时不可用，请稍后重试"},
      {404, J{{"message", ""}}, "application/json", "E4003", "服务暂时不可用，请稍后重试"},
      {200, J{{"message", ""}}, "application/json", "E4003", "服务暂时不可用，请稍后重试"},
      {200, "<html>portal</html>", "text/html", "E4003", "error decoding response body"},
      {502, J{{"message", "down"}}, "application/json", "E4003", "服务器错误: down"},
      {403, J{{"message", 5}}, "application/json", "E4004", "请求失败"},
      {403, J{{"message", "未登录或登陆已过期"}}, "application/json", "E4005", "Session expired"},
      {204, "", "application/json", "E4003", "error decoding response body"},
      {200, J{{"message", "nope"}}, "application/json", "E4004", "nope"},
      {400, J{{"message", "bad"}, {"data", {{"email", "e"}, {"transfer_enable", 1}}}}, "application/json", "E4004", "bad"},
      {200, J::array({1}), "application/json", "E4004", "获取用户信息失败"},
      {200, "\"text\"", "application/json", "E4004", "获取用户信息失败"},
      {401, J{{"message", "expired"}}, "application/json", "E4005", "Session expired"},
      {401, "", "application/json", "E4003", "请求失败"},
      {422, J{{"message", "The given data was invalid."}, {"errors", {{"email", {"邮箱格式不正确"}}}}}, "application/json",
       "E4004", "邮箱格式不正确"},
      {200, J{{"data", {{"email", 1}, {"transfer_enable", 1}}}}, "application/json", "E5001", "解析用户信息失败: invalid type"},
      {200, J{{"data", {{"email", "e"}, {"transfer_enable", 1}, {"banned", nullptr}}}}, "application/json", "E5001",
       "解析用户信息失败: "},
  };
  for (const Row& r : rows) {
    env_.answer("/user/info", r.status, r.body, {{"content_type", r.content_type}});
    auto info = user_info();
    ASSERT_FALSE(info) << r.status << " " << r.body.dump();
    EXPECT_EQ(info.error().code(), r.code) << r.status << " " << r.body.dump();
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The end of a parse error is left open that way.
    EXPECT_EQ(info.error().display().rfind(r.display_prefix, 0), 0u) << info.error().display();
  }
}

// Without it a deployed panel answers its errors (a missing route, a refusal) as HTML pages.
TEST_F(PanelFrameTest, EveryPanelRequestAsksForJson) {
  ASSERT_TRUE(fetch_plan_list());
  ASSERT_TRUE(user_info());
  const J log = env_.panel.requests();
  // Without this the loop would pass on an empty log.
  ASSERT_GE(log.size(), 2u);
  for (const auto& request : log) EXPECT_EQ(request["headers"]["accept"], "application/json") << request["path"];
}

// The first field error in the panel's own order, not the key order of a sorted object.
TEST(ReplyBody, AValidationRefusalSpeaksWithItsFirstFieldError) {
  // The json flag tells whether the text parsed; when it did not, there is no message either.
  struct Row {
    int status;
    std::string text;
    std::optional<std::string> message;
    bool json;
  };
  // In the first row password stands before email in the text, but a sorted object would put email
  // first, so the order has to come from the text itself. An empty list is skipped in favour of
  // the next field, a bare string counts as an error text, and with no field errors the general
  // message is used.
  for (const Row& r : {
           Row{422, R"({"message":"The given data was invalid.","errors":{"password":["密码必须大于 8 个字符"],"email":["邮箱格式不正确"]}})",
               "密码必须大于 8 个字符", true},
           Row{422, R"({"message":"x","errors":{"plan_id":[],"period":["周期格式有误","b"]}})", "周期格式有误", true},
           Row{422, R"({"message":"x","errors":{"email":"单个文本"}})", "单个文本", true},
           Row{422, R"({"message":"x","errors":[]})", "x", true},
           Row{400, R"({"message":"x"})", "x", true},
           Row{404, "<html>Not Found</html>", std::nullopt, false},
           Row{502, "", std::nullopt, false},
       }) {
    auto body = read_reply_body(r.status, r.text);
    ASSERT_TRUE(body) << r.text;
    EXPECT_EQ(body->json, r.json) << r.text;
    EXPECT_EQ(reply_message(body->value), r.message) << r.text;
  }
  // An error status may come with an unreadable body, since the status already says enough. A
  // success has to be JSON, so here the reading itself fails.
  for (int status : {200, 204}) EXPECT_FALSE(read_reply_body(status, "<html/>")) << status;
}

// A carriage return and line feed end a header line, so this value would become two headers. The
// call fails before anything goes out, as the panel's count of 0 shows.
TEST_F(PanelFrameTest, AnAuthorizationWithALineBreakIsNeverSent) {
  test::store_credentials("Bearer a\r\nX-Injected: 1");
  auto plans = fetch_plan_list();
  ASSERT_FALSE(plans);
  EXPECT_EQ(record_of(plans.error())["code"], "E4003");
  EXPECT_EQ(env_.requests("/user/plan/fetch"), 0u);
}

// The limit of 300 ms covers the whole reply: the first answer starts too late, the second is slow
// in its body, and both give the timeout code.
TEST_F(PanelFrameTest, SlowRepliesTimeOut) {
  set_panel_timeout_for_tests(300ms);
  env_.answer("/user/info", 200, J{{"data", J::object()}}, {{"delay_ms", 2000}});
  EXPECT_EQ(user_info().error().code(), "E4006");
  env_.answer("/user/info", 200, J{{"data", J::object()}}, {{"body_delay_ms", 2000}});
  EXPECT_EQ(user_info().error().code(), "E4006");
}

TEST_F(PanelFrameTest, AClosedPortCannotBeReached) {
  // Binding with the port left at 0 makes the system choose a free one. The socket is closed
  // without ever listening, so a connection to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // nothing listens there now
  // The port is read back in network byte order and has to be turned round before it is printed.
  set_api_endpoint("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "api/v1");
  auto error = user_info().error();
  EXPECT_EQ(error.code(), "E4003");
  EXPECT_EQ(error.display(), "无法连接到服务器");
}

// The cached entries and the running refresh are set up first so that their end can be seen.
// Notices was not part of the failed request, so its loss shows that the whole cache is cleared
// and not just the key being fetched.
TEST_F(PanelFrameTest, A401WithAJsonBodyEndsTheSession) {
  cache_set_plans(CacheKey::of(CacheKeyKind::Plans), {Plan{.id = 1, .name = "cached"}});
  api_cache().set_text(CacheKey::of(CacheKeyKind::Notices), "[]");
  ASSERT_TRUE(start_user_refresh());
  env_.answer("/user/plan/fetch", 401, J{{"message", "未登录或登陆已过期"}});

  auto plans = fetch_plan_list();
  ASSERT_FALSE(plans);
  const J record = record_of(plans.error());
  EXPECT_EQ(record["code"], "E4005");
  EXPECT_EQ(record["category"], "network");
  EXPECT_FALSE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Plans)));
  EXPECT_FALSE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Notices)));
  EXPECT_FALSE(user_refresh_running());
  auto events = env_.app->events("session_expired");
  ASSERT_EQ(events.size(), 1u);
  // Compares the whole payload as text, so an additional field would fail too.
  EXPECT_EQ(events[0].payload.dump(), R"({"reason":"token_expired"})");
}

TEST_F(PanelFrameTest, TheDeployedPanels403EndsTheSession) {
  cache_set_plans(CacheKey::of(CacheKeyKind::Plans), {Plan{.id = 1, .name = "cached"}});
  ASSERT_TRUE(start_user_refresh());
  env_.panel.set_state({{"shapes", {{"expired_status", 403}}}});
  test::store_credentials("Bearer someone-else");
  auto plans = fetch_plan_list();
  ASSERT_FALSE(plans);
  EXPECT_EQ(record_of(plans.error())["code"], "E4005");
  EXPECT_FALSE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Plans)));
  EXPECT_FALSE(user_refresh_running());
  EXPECT_EQ(env_.app->events("session_expired").size(), 1u);
}

// The counterpart of the JSON case: the status is the same, but the text does not parse, so the
// cache stays and no event goes out.
TEST_F(PanelFrameTest, A401WithoutJsonIsARequestFailureOnly) {
  cache_set_plans(CacheKey::of(CacheKeyKind::Plans), {Plan{.id = 1, .name = "cached"}});
  env_.answer("/user/plan/fetch", 401, "Unauthorized", {{"content_type", "text/plain"}});
  auto plans = fetch_plan_list();
  ASSERT_FALSE(plans);
  EXPECT_EQ(record_of(plans.error())["code"], "E4003");
  EXPECT_TRUE(api_cache().get_stale_text(CacheKey::of(CacheKeyKind::Plans)));
  EXPECT_TRUE(env_.app->events("session_expired").empty());
}

// These errors are bare strings, unlike the coded records that failed requests give. The sign-in
// is put back before the endpoint is reset, so that each call lacks exactly one thing and its
// error can be traced to it.
TEST_F(PanelFrameTest, FailuresBeforeTheRequestArePlainTexts) {
  test::store_credentials(std::nullopt);
  EXPECT_EQ(fetch_plan_list().error(), "未登录");
  test::store_credentials(test::kAuth);
  reset_api_endpoint_for_tests();
  EXPECT_EQ(fetch_plan_list().error(), "E_API_NOT_INIT");
  EXPECT_EQ(panel_context().error(), "E_API_NOT_INIT");
  // Neither failure got as far as the network.
  EXPECT_EQ(env_.panel.requests().size(), 0u);
}

}  // namespace
}  // namespace tv::api
