/*
 * Pins each error kind's code, category, display text and user text, and the shape of the JSON
 * record built from an error. Two tests walk the kinds by index through one expectation table,
 * while the others build errors through the named factories. Records come back as text and are
 * parsed again before their fields are compared. The record's time is passed in where it must
 * match exactly; where the current clock supplies it, the test brackets it between two readings.
 */
#include "app/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tv::app {
namespace {

struct Expected {
  const char* code;
  const char* category;
};

// Every kind, in declaration order.
constexpr Expected kExpected[kErrorKindCount] = {
    {"E1001", "core"},       {"E1002", "core"},       {"E1003", "core"},       {"E2001", "permission"},
    {"E2002", "permission"}, {"E2003", "permission"}, {"E2004", "permission"}, {"E3001", "runtime"},
    {"E3002", "runtime"},    {"E3003", "runtime"},    {"E4001", "network"},    {"E4002", "network"},
    {"E4003", "network"},    {"E4004", "network"},    {"E4005", "network"},    {"E4006", "network"},
    {"E4007", "network"},    {"E4008", "network"},    {"E5001", "config"},     {"E5002", "config"},
    {"E5003", "config"},     {"E6001", "mobile"},     {"E6002", "mobile"},     {"E7001", "browser"},
    {"E7002", "browser"},    {"E7003", "browser"},    {"E7004", "browser"},    {"E7005", "browser"},
};

// The loop index serves as both enum value and table row, so a kind inserted in the middle shifts
// the rows after it: index 3 must give E2001 and permission.
TEST(AppError, EveryKindHasItsCodeAndCategoryInOrder) {
  for (std::size_t i = 0; i < kErrorKindCount; ++i) {
    const AppError error(static_cast<ErrorKind>(i), "a", "b");
    SCOPED_TRACE(i);
    EXPECT_EQ(error.code(), kExpected[i].code);
    EXPECT_EQ(error.category_name(), kExpected[i].category);
    EXPECT_FALSE(error.display().empty());
    EXPECT_FALSE(error.user_message().empty());
  }
}

TEST(AppError, EveryKindMakesARecordOfTheFixedShape) {
  // The fixed time ends in 250 milliseconds, so a record cut to whole seconds would fail the
  // timestamp comparison.
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741335330250));
  for (std::size_t i = 0; i < kErrorKindCount; ++i) {
    const AppError error(static_cast<ErrorKind>(i), "carried", "more");
    const std::string text = error_record_json(error, now);
    SCOPED_TRACE(text);
    // The ordered type keeps keys as they stand in the text; plain json would sort them and hide a
    // changed order.
    const auto record = nlohmann::ordered_json::parse(text);
    // Ends the test on a wrong size, because the iterator steps below would run past a shorter
    // record.
    ASSERT_EQ(record.size(), 5u);
    auto it = record.begin();
    EXPECT_EQ(it.key(), "code");
    EXPECT_EQ((it++).value(), kExpected[i].code);
    EXPECT_EQ(it.key(), "category");
    EXPECT_EQ((it++).value(), kExpected[i].category);
    EXPECT_EQ(it.key(), "message");
    EXPECT_EQ((it++).value(), error.user_message());
    EXPECT_EQ(it.key(), "details");
    EXPECT_EQ((it++).value(), error.display());
    EXPECT_EQ(it.key(), "timestamp");
    EXPECT_EQ(it.value(), 1741335330250);
    EXPECT_EQ(text.front(), '{');
    // Compact output has no space between a key's colon and its value.
    EXPECT_EQ(text.find("\": "), std::string::npos);
  }
}

TEST(AppError, CarriedTextsShowInTheDisplayText) {
  EXPECT_EQ(AppError::runtime("Cannot determine data directory").display(), "Cannot determine data directory");
  EXPECT_EQ(AppError::validation("proxy.mixed_port", "混合端口不能为 0").display(), "proxy.mixed_port: 混合端口不能为 0");
  // The field name belongs to the display text only; the user message drops it.
  EXPECT_EQ(AppError::validation("proxy.mixed_port", "混合端口不能为 0").user_message(), "混合端口不能为 0");
  EXPECT_EQ(AppError::request_failed("无法连接到服务器").display(), "无法连接到服务器");
  EXPECT_EQ(AppError::api_rejected("邮箱或密码错误").user_message(), "邮箱或密码错误");
  EXPECT_NE(AppError::core_start_failed("No such file").display().find("No such file"), std::string::npos);
  EXPECT_NE(AppError::config_not_found("/x/runtime.yaml").display().find("/x/runtime.yaml"), std::string::npos);
}

TEST(AppError, SameKindSameCodeWhateverItCarries) {
  EXPECT_EQ(AppError::validation("a", "b").code(), AppError::validation("c", "d").code());
  EXPECT_EQ(AppError::validation("a", "b").code(), "E5002");
  EXPECT_EQ(AppError::session_expired().code(), "E4005");
  EXPECT_EQ(AppError::session_expired().category_name(), "network");
}

TEST(AppError, RecordTimestampIsNow) {
  // Both bounds are cut to whole milliseconds, the record's unit. A finer lower bound could exceed
  // a timestamp taken within the same millisecond.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const auto record = nlohmann::json::parse(error_record_json(AppError::session_expired()));
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_TRUE(record["details"].is_string());
  EXPECT_GE(record["timestamp"].get<long long>(), before);
  EXPECT_LE(record["timestamp"].get<long long>(), after);
}

TEST(AppError, RecordSurvivesTextThatIsNotUtf8) {
  // Byte 0xFF cannot occur in UTF-8. The parser throws on malformed input, so reaching the code
  // check shows that the record stayed valid JSON.
  const auto record = nlohmann::json::parse(error_record_json(AppError::api_rejected("bad \xff byte")));
  EXPECT_EQ(record["code"], "E4004");
}

}  // namespace
}  // namespace tv::app
