/*
 * Drives login and register_account through a scripted panel: the exact requests, the stored
 * session, the failure texts and what reaches the log. On success both store the new credentials,
 * and login then fetches the profile with them, so a refused sign-in must leave nothing stored and
 * send no profile request, while a failed profile leaves the credentials in place. Both calls get
 * the same replies in most failure tests because their fallback and decoding texts differ.
 */
#include "auth/sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/logging.h"
#include "auth/account_env.h"

namespace tv::auth {
namespace {

using test::AccountEnv;
using test::json;

TEST(SignIn, LoginStoresTheSessionAndAnswersTheProfile) {
  AccountEnv env;
  auto user = login(test::kEmail, test::kPassword);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, test::kEmail);
  EXPECT_EQ(user->plan_name, "Basic");
  EXPECT_EQ(user->subscribe_url, env.panel.base() + "/api/v1/client/subscribe?token=subtok");

  auto stored = env.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, test::kToken);
  EXPECT_EQ(stored->auth_data, test::kAuthData);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // saved_at counts seconds since the epoch; five seconds either way allow for a slow run.
  EXPECT_NEAR(static_cast<double>(stored->saved_at), static_cast<double>(now), 5.0);

  // The profile requests carry the new authorization unchanged.
  json info = env.requests("/user/info");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["headers"]["authorization"], test::kAuthData);
}

TEST(SignIn, LoginSendsTheExactBodyAndHeaders) {
  AccountEnv env;
  ASSERT_TRUE(login(test::kEmail, test::kPassword));
  json logged = env.requests("/passport/auth/login");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["method"], "POST");
  // Compared as text, so key order and spacing are part of the check.
  EXPECT_EQ(logged[0]["body"], R"({"email":"user@example.com","password":"correct horse"})");
  EXPECT_EQ(logged[0]["headers"]["content-type"], "application/json; charset=utf-8");
  // Login sends this header, while registration leaves it out, as the next test checks.
  EXPECT_EQ(logged[0]["headers"]["accept-language"], "zh-CN,zh;q=0.9");
  EXPECT_EQ(logged[0]["headers"]["user-agent"], "Tessavorn/1.0.0");
  EXPECT_FALSE(logged[0]["headers"].contains("authorization"));
}

TEST(SignIn, RegisterSendsTheInvitationCodeOnlyWhenGiven) {
  struct Case {
    std::optional<std::string> invite;
    std::string body;
  };
  // A missing code leaves the key out, an empty one is sent as "", and " Ab1 " keeps its spaces:
  // the code is passed on untrimmed, and empty is not the same as absent.
  for (const Case& c : {Case{std::nullopt, R"({"email":"new@example.com","email_code":"123456","password":"pw"})"},
                        Case{"", R"({"email":"new@example.com","email_code":"123456","invite_code":"","password":"pw"})"},
                        Case{" Ab1 ", R"({"email":"new@example.com","email_code":"123456","invite_code":" Ab1 ","password":"pw"})"}}) {
    // A fresh environment for each case, so the count of one request below holds every time.
    AccountEnv env;
    auto user = register_account({"new@example.com", "pw", "123456", c.invite});
    ASSERT_TRUE(user) << user.error();
    json logged = env.requests("/passport/auth/register");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["body"], c.body);
    EXPECT_FALSE(logged[0]["headers"].contains("accept-language"));
    EXPECT_EQ(env.stored()->auth_data, test::kAuthData);
  }
}

// One reply served to both routes, with the text each call must fail with. The texts differ where
// the call names itself, as in a missing token or a fallback.
struct Refusal {
  const char* name;
  int status;
  std::string body;
  std::string login_failure;
  std::string register_failure;
};

TEST(SignIn, RefusalsFailWithTheirTextsAndStoreNothing) {
  // The rows also fix the order of the checks. At 200 a message is used when there is no data, and
  // a missing token is reported before a missing auth_data, so data null names the token. With
  // field errors the first reason wins, here email before password. An empty message gives the
  // unavailable text, whereas an absent or non-text one gives the call's own fallback. Complete
  // data at status 500 is still refused.
  const std::vector<Refusal> cases = {
      {"no token", 200, R"({"data":{"auth_data":"a"}})", "登录响应缺少 token", "注册响应缺少 token"},
      {"token is a number", 200, R"({"data":{"token":5,"auth_data":"a"}})", "登录响应缺少 token", "注册响应缺少 token"},
      {"no auth_data", 200, R"({"data":{"token":"t"}})", "登录响应缺少 auth_data", "注册响应缺少 auth_data"},
      {"data null", 200, R"({"data":null})", "登录响应缺少 token", "注册响应缺少 token"},
      {"no data, a message", 200, R"({"message":"账号已停用"})", "账号已停用", "账号已停用"},
      {"401 with message", 401, R"({"message":"邮箱或密码错误"})", "邮箱或密码错误", "邮箱或密码错误"},
      {"422 without message", 422, R"({"errors":{}})", "登录失败", "注册失败"},
      {"422 with field errors", 422,
       R"({"message":"The given data was invalid.","errors":{"email":["邮箱格式不正确"],"password":["密码必须大于 8 个字符"]}})",
       "邮箱格式不正确", "邮箱格式不正确"},
      {"empty message", 422, R"({"message":""})", "服务暂时不可用，请稍后重试", "服务暂时不可用，请稍后重试"},
      {"no such route", 404, R"({"message":"Not Found"})", "服务暂时不可用，请稍后重试", "服务暂时不可用，请稍后重试"},
      {"message not a text", 500, R"({"message":7})", "登录失败", "注册失败"},
      {"a 500 with data still refused", 500, R"({"data":{"token":"t","auth_data":"a"}})", "登录失败", "注册失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so the checks for no stored session and no profile request cover
    // that row alone.
    AccountEnv env;
    env.panel.script(json::array({
        {{"path", AccountEnv::api("/passport/auth/login")}, {"method", "POST"}, {"status", c.status}, {"body", c.body}},
        {{"path", AccountEnv::api("/passport/auth/register")}, {"method", "POST"}, {"status", c.status}, {"body", c.body}},
    }));
    auto signed_in = login(test::kEmail, test::kPassword);
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error(), c.login_failure);
    auto registered = register_account({"new@example.com", "pw", "123456", std::nullopt});
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.register_failure);
    EXPECT_FALSE(env.stored());
    // The profile is requested only after a successful sign-in.
    EXPECT_TRUE(env.requests("/user/info").empty());
  }
}

// At an error status the status speaks (the fallback text); only a success that is not JSON is a decoding
// failure.
TEST(SignIn, ABodyThatIsNotJsonIsTheFallbackAtAnErrorStatusAndADecodingErrorOnSuccess) {
  AccountEnv env;
  // One environment serves all three rounds, so each round scripts both routes again and relies on
  // the newer script taking effect.
  for (const int status : {502, 404, 200}) {
    SCOPED_TRACE(status);
    for (const char* path : {"/passport/auth/login", "/passport/auth/register"}) {
      env.panel.script({{"path", AccountEnv::api(path)}, {"method", "POST"}, {"status", status},
                        {"body", "<html>Bad Gateway</html>"}, {"content_type", "text/html"}});
    }
    auto signed_in = login(test::kEmail, test::kPassword);
    ASSERT_FALSE(signed_in);
    auto registered = register_account({"new@example.com", "pw", "123456", std::nullopt});
    ASSERT_FALSE(registered);
    if (status == 200) {
      // Only the start is compared, since the rest describes the decoding failure in detail. The
      // two calls use different prefixes for the same reply.
      EXPECT_TRUE(signed_in.error().starts_with("Invalid JSON response: ")) << signed_in.error();
      EXPECT_TRUE(registered.error().starts_with("error decoding response body: ")) << registered.error();
    } else if (status == 404) {
      // A panel that lacks the route can never sign anyone in.
      EXPECT_EQ(signed_in.error(), "服务暂时不可用，请稍后重试");
      EXPECT_EQ(registered.error(), "服务暂时不可用，请稍后重试");
    } else {
      EXPECT_EQ(signed_in.error(), "登录失败");
      EXPECT_EQ(registered.error(), "注册失败");
    }
  }
}

// A deployed panel validates the fields first and answers 422 with the reasons per field.
TEST(SignIn, AValidationRefusalFailsWithThePanelsFirstFieldError) {
  AccountEnv env;
  // Switches the panel to checking fields before anything else, for all calls in this test.
  env.panel.set_state({{"shapes", {{"field_errors", true}}}});
  // Both fields are bad here, yet only the email reason is given. The next call has a good email,
  // so the password reason comes through.
  EXPECT_EQ(login("user.example.com", "short").error(), "邮箱格式不正确");
  EXPECT_EQ(login(test::kEmail, "short").error(), "密码必须大于 8 个字符");
  // The password has 11 characters and passes the length rule, which leaves the email as the only
  // fault.
  EXPECT_EQ(register_account({"new.example.com", "long enough", "123456", std::nullopt}).error(), "邮箱格式不正确");
  EXPECT_FALSE(env.stored());
  // A valid login succeeds under the same setting, so the refusals above came from the field
  // values.
  ASSERT_TRUE(login(test::kEmail, test::kPassword));
}

TEST(SignIn, APanelThatIsNotThereIsARequestError) {
  AccountEnv env(false);
  // The endpoint is set, but nothing listens on this loopback port, so the connection itself
  // fails.
  api::set_api_endpoint("http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()), test::kApiPath);
  auto signed_in = login(test::kEmail, test::kPassword);
  ASSERT_FALSE(signed_in);
  // The wording depends on the connection failure, so only its presence is checked.
  EXPECT_FALSE(signed_in.error().empty());
  EXPECT_FALSE(env.stored());
}

TEST(SignIn, BeforeTheEndpointIsChosenNothingIsSent) {
  AccountEnv env(false);
  EXPECT_EQ(login(test::kEmail, test::kPassword).error(), "E_API_NOT_INIT");
  EXPECT_EQ(register_account({"a@b.c", "pw", "1", std::nullopt}).error(), "E_API_NOT_INIT");
  // The error comes from the missing endpoint, before the panel is contacted.
  EXPECT_TRUE(env.panel.requests().empty());
}

TEST(SignIn, AFailedProfileKeepsTheNewCredentials) {
  AccountEnv env;
  // Only the profile route refuses; the login route still answers normally, so the failure comes
  // after the credentials are stored.
  env.panel.script({{"path", AccountEnv::api("/user/info")}, {"status", 401}, {"body", R"({"message":"expired"})"}});
  auto user = login(test::kEmail, test::kPassword);
  ASSERT_FALSE(user);
  // A plain text, unlike refresh_user_info, which answers a 401 on the same route with an E4005
  // record.
  EXPECT_EQ(user.error(), "Session expired");
  // The stored sign-in is not rolled back when the profile fails.
  ASSERT_TRUE(env.stored());
  EXPECT_EQ(env.stored()->auth_data, test::kAuthData);
  // The sign-in path does not expire a session.
  EXPECT_TRUE(env.app->events("session_expired").empty());
}

TEST(SignIn, NoSecretReachesTheLog) {
  AccountEnv env;
  log::reset_logger_for_tests();
  log::LogConfig config;
  // The most detailed level, so that debug lines such as the response body are searched too.
  config.level = log::Level::Trace;
  config.log_dir = env.root() / "logs";
  // The searches below need the log as plain text.
  config.scrambled = false;
  ASSERT_TRUE(log::init_logger(config));
  ASSERT_TRUE(login(test::kEmail, test::kPassword));
  ASSERT_TRUE(register_account({"new@example.com", "pw-secret", "123456", std::nullopt}));
  // Dropped before the files are read, so the test does not read a log that is still in use.
  log::reset_logger_for_tests();

  std::string text;
  // Joins every file in the directory, so the check does not depend on how the log files are
  // named.
  for (const auto& entry : std::filesystem::directory_iterator(env.root() / "logs")) {
    std::ifstream in(entry.path());
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // These two matches show that the log was written and can be read; without them an empty log
  // would pass the search for secrets. The email address is expected in the log and does not count
  // as a secret here.
  EXPECT_NE(text.find("Login response body: "), std::string::npos) << text;
  EXPECT_NE(text.find("Login successful for: user@example.com"), std::string::npos);
  for (const char* secret : {test::kPassword, "pw-secret", test::kToken, "standin-auth-1"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(SignIn, TheDebugBodyHidesTheSession) {
  // The body is parsed and written again, so the keys come out sorted: token, auth_data, is_admin
  // becomes auth_data, is_admin, token. Fields other than the two secrets keep their values.
  EXPECT_EQ(mask_session_body(R"({"data":{"token":"t1","auth_data":"Bearer x","is_admin":0}})"),
            R"({"data":{"auth_data":"***","is_admin":0,"token":"***"}})");
  EXPECT_EQ(mask_session_body(R"({"message":"no"})"), R"({"message":"no"})");
  // Text that is not JSON comes back unchanged.
  EXPECT_EQ(mask_session_body("<html>"), "<html>");
  // Here "token" is the value of data and not a key inside it, so nothing is masked.
  EXPECT_EQ(mask_session_body(R"({"data":"token"})"), R"({"data":"token"})");
}

}  // namespace
}  // namespace tv::auth
