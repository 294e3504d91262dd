/*
 * Checks how a panel's guest configuration is read, first from JSON values, then from a reply's
 * text, then over HTTP from a scripted local panel. Reading is lenient for flags, where a value
 * that gives no integer becomes 0, and strict for texts, where a wrong type fails the whole read.
 * The HTTP tests share a fixture: answer() scripts the panel's reply and has to run before the
 * fetch() that is meant to receive it.
 */
#include <gtest/gtest.h>

#include "oss_test_env.h"
#include "remote/guest_config.h"
#include "standins/panel/panel_launcher.h"
#include "support/http_test_server.h"

namespace tv::api {
namespace {

using nlohmann::json;

// Null and non-text entries of the suffix list are dropped one by one, a null text counts as
// absent, and unknown keys are ignored, so none of these spoils the other fields.
TEST(GuestConfig, ReadsLenientFlagsAndStrictTexts) {
  auto config = read_v2b_config(json::parse(
      R"({"is_email_verify":1,"is_invite_force":"0","email_whitelist_suffix":["ab.cd",5,null],"tos_url":null,"x":[1]})"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->is_email_verify, 1);
  EXPECT_EQ(config->is_invite_force, 0);
  EXPECT_EQ(config->email_whitelist_suffix, std::vector<std::string>{"ab.cd"});

  struct Case {
    const char* value;
    // Only a whole integer, bare or as text with one optional sign, keeps its value.
    // 9223372036854775808 is one above the int64 maximum and gives 0 instead of wrapping, while
    // 9223372036854775807 still fits.
    std::int64_t expected;
  } flags[] = {{"true", 0}, {"1.5", 0}, {R"(" 1 ")", 0}, {R"("-3")", -3}, {R"("+42")", 42}, {R"("+-4")", 0},
               {"9223372036854775808", 0}, {"9223372036854775807", 9223372036854775807}, {"[1]", 0}};
  for (const auto& f : flags) {
    // The value is pasted in as raw JSON, so a case with its own quotes tests a text and one
    // without tests a number, boolean or array.
    auto read = read_v2b_config(json::parse(std::string(R"({"is_invite_force":)") + f.value + "}"));
    ASSERT_TRUE(read) << f.value;
    EXPECT_EQ(read->is_invite_force, f.expected) << f.value;
  }
  EXPECT_EQ(*read_v2b_config(json::object()), V2bConfig{});
  // Unlike a flag, a text field does not fall back to a default when it holds a number.
  EXPECT_FALSE(read_v2b_config(json::parse(R"({"app_url":123})")));
  auto not_object = read_v2b_config(json(nullptr));
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().find("struct V2bConfig"), std::string::npos) << not_object.error();
}

// The validator insists on an object under "data". The bare body refused here is still accepted by
// fetch_v2b_config, as the fetch test below shows.
TEST(GuestConfig, ReplyValidatorNeedsTheEnvelope) {
  EXPECT_TRUE(parse_v2b_reply(R"({"data":{"is_email_verify":1}})"));
  EXPECT_FALSE(parse_v2b_reply(R"({"is_email_verify":1})"));
  EXPECT_FALSE(parse_v2b_reply(R"({"data":null})"));
  EXPECT_FALSE(parse_v2b_reply("<html>"));
  EXPECT_FALSE(parse_v2b_reply(R"({"data":[]})"));
}

TEST(GuestConfig, UrlJoinsBaseApiPathAndTheGuestPath) {
  EXPECT_EQ(guest_config_path().size(), 18u);
  EXPECT_EQ(guest_config_url("https://p.example//", "api/v1"), "https://p.example/api/v1" + guest_config_path());
}

class FetchGuestConfigTest : public ::testing::Test {
 protected:
  // The added slash must be trimmed before joining, or the request would miss the scripted path.
  Result<V2bConfig, app::AppError> fetch() { return fetch_v2b_config(HttpClient(), panel_.base() + "/", "api/v1"); }
  void answer(int status, std::string body, std::string type = "application/json") {
    panel_.script({{"path", "/api/v1" + guest_config_path()}, {"status", status}, {"body", body}, {"content_type", type}});
  }
  test::OssTestEnv env_;
  test::PanelStandin panel_;
};

TEST_F(FetchGuestConfigTest, ReadsTheEnvelopeOrTheWholeBody) {
  answer(200, R"({"data":{"is_email_verify":"1","app_description":"hi"}})");
  auto config = fetch();
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->is_email_verify, 1);
  EXPECT_EQ(config->app_description, "hi");
  // Without a "data" key the body itself is read as the configuration.
  answer(200, R"({"is_invite_force":1})");
  ASSERT_TRUE(fetch());
  EXPECT_EQ(fetch()->is_invite_force, 1);
  EXPECT_EQ(panel_.requests()[0]["path"], "/api/v1/guest/comm/config");
}

TEST_F(FetchGuestConfigTest, FailuresCarryTheirKinds) {
  struct Case {
    int status;
    std::string body;
    // E4003 covers a bad status, a body that is not JSON and a failed connection; E5001 covers
    // JSON of the wrong shape. A null "data" fails instead of falling back to the whole body,
    // which would have read as all defaults.
    std::string code;
    std::string text_start;
  } cases[] = {
      {404, R"({"data":{}})", "E4003", "HTTP error: 404 Not Found"},
      {503, "busy", "E4003", "HTTP error: 503 Service Unavailable"},
      {200, "<html><body>maintenance</body></html>", "E4003", ""},
      {200, R"({"data":null})", "E5001", "Failed to parse V2bConfig: "},
      {200, R"({"data":{"logo":5}})", "E5001", "Failed to parse V2bConfig: "},
  };
  for (const auto& c : cases) {
    // Even the JSON bodies are labelled text/html, and they still reach the parser, so the error
    // kind follows the body and not the declared type.
    answer(c.status, c.body, "text/html");
    auto config = fetch();
    ASSERT_FALSE(config) << c.body;
    EXPECT_EQ(config.error().code(), c.code) << c.body;
    EXPECT_EQ(config.error().text().rfind(c.text_start, 0), 0u) << config.error().text();
  }
  auto unreachable = fetch_v2b_config(HttpClient(), "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()),
                                      "api/v1");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code(), "E4003");
}

}  // namespace
}  // namespace tv::api
