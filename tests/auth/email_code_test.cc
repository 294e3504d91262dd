/*
 * Exercises the two account calls that work without a sign-in, send_email_verify and
 * reset_password, against a scripted panel: what they send, and how a reply becomes success or a
 * failure. The two fail in different shapes, so the same reply is checked twice: send_email_verify
 * gives a JSON error record with a code, reset_password a plain text. Before an endpoint is chosen
 * both give the same bare code instead.
 */
#include "auth/email_code.h"

#include <gtest/gtest.h>

#include "auth/account_env.h"

namespace tv::auth {
namespace {

using test::AccountEnv;
using test::json;

TEST(EmailCode, TheStandInAcceptsBothRequests) {
  AccountEnv env;
  ASSERT_TRUE(send_email_verify("new@example.com"));
  EXPECT_EQ(env.requests("/passport/comm/sendEmailVerify")[0]["body"], R"({"email":"new@example.com"})");
  ASSERT_TRUE(reset_password(test::kEmail, "new secret", "123456"));
  json logged = env.requests("/passport/auth/forget");
  ASSERT_EQ(logged.size(), 1u);
  // Compared as text, so key order counts: the keys go out alphabetically, although the arguments
  // come as email, password, code.
  EXPECT_EQ(logged[0]["body"], R"({"email":"user@example.com","email_code":"123456","password":"new secret"})");
  EXPECT_EQ(logged[0]["headers"]["content-type"], "application/json; charset=utf-8");
  EXPECT_FALSE(logged[0]["headers"].contains("authorization"));
}

// One reply served to both routes. The two expected texts differ only where the reply holds no
// usable message and each call falls back to its own.
struct Case {
  const char* name;
  int status;
  std::string body;
  std::string verify_message;  // the message of the E4004 record
  std::string reset_failure;
};

TEST(EmailCode, AnythingButDataTrueIsARefusal) {
  // At status 200 only the JSON boolean true would pass, so 1 and "true" are refused. The 401 row
  // has data true and still fails, so the status counts too. Where field errors are given, the
  // field's reason wins over the general message.
  const std::vector<Case> cases = {
      {"data 1", 200, R"({"data":1,"message":"稍后再试"})", "稍后再试", "稍后再试"},
      {"data as text", 200, R"({"data":"true"})", "发送验证码失败", "重置密码失败"},
      {"data false", 200, R"({"data":false})", "发送验证码失败", "重置密码失败"},
      {"an array", 200, R"([true])", "发送验证码失败", "重置密码失败"},
      {"an empty object", 200, R"({})", "发送验证码失败", "重置密码失败"},
      {"422 with a message", 422, R"({"message":"邮箱验证码有误"})", "邮箱验证码有误", "邮箱验证码有误"},
      {"401 is just a refusal", 401, R"({"data":true,"message":"no"})", "no", "no"},
      {"422 with field errors", 422, R"({"message":"The given data was invalid.","errors":{"email":["邮箱格式不正确"]}})",
       "邮箱格式不正确", "邮箱格式不正确"},
      {"an error page", 500, "<html>oops</html>", "发送验证码失败", "重置密码失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountEnv env;
    env.panel.script(json::array({
        {{"path", AccountEnv::api("/passport/comm/sendEmailVerify")}, {"method", "POST"}, {"status", c.status},
         {"body", c.body}},
        {{"path", AccountEnv::api("/passport/auth/forget")}, {"method", "POST"}, {"status", c.status}, {"body", c.body}},
    }));
    auto verify = send_email_verify("a@b.c");
    ASSERT_FALSE(verify);
    json record = json::parse(verify.error());
    EXPECT_EQ(record["code"], "E4004");
    EXPECT_EQ(record["category"], "network");
    EXPECT_EQ(record["message"], c.verify_message);
    EXPECT_EQ(record["details"], c.verify_message);
    EXPECT_TRUE(record["timestamp"].is_number_integer());

    auto reset = reset_password("a@b.c", "pw", "1");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), c.reset_failure);
    // Even the 401 row emits no event, so a refusal here is not taken for the end of a session.
    EXPECT_TRUE(env.app->events().empty());
  }
}

TEST(EmailCode, AnHtmlSuccessIsARequestError) {
  AccountEnv env;
  for (const char* path : {"/passport/comm/sendEmailVerify", "/passport/auth/forget"}) {
    env.panel.script({{"path", AccountEnv::api(path)}, {"method", "POST"}, {"body", "<html></html>"},
                      {"content_type", "text/html"}});
  }
  auto verify = send_email_verify("a@b.c");
  ASSERT_FALSE(verify);
  // The 500 page in the table above ended as E4004, a refusal; here no error status is scripted
  // and the unreadable body itself is the failure, hence E4003.
  EXPECT_EQ(json::parse(verify.error())["code"], "E4003");
  auto reset = reset_password("a@b.c", "pw", "1");
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().starts_with("error decoding response body: ")) << reset.error();
}

TEST(EmailCode, BeforeTheEndpointIsChosenBothAnswerThePlainText) {
  AccountEnv env(false);
  // This error is not a JSON record, so it is compared directly rather than parsed.
  EXPECT_EQ(send_email_verify("a@b.c").error(), "E_API_NOT_INIT");
  EXPECT_EQ(reset_password("a@b.c", "pw", "1").error(), "E_API_NOT_INIT");
  EXPECT_TRUE(env.panel.requests().empty());
}

}  // namespace
}  // namespace tv::auth
