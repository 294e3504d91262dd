#include "app/reply_text.h"

#include <gtest/gtest.h>

namespace tv::app {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ReplyText, ATextValueGoesAsItIsAndAnyOtherValueIsDumped) {
  struct Case {
    ReplyJson value;
    std::string text;
    bool is_text;
  };
  ReplyJson record = ReplyJson::object();
  record["zeta"] = 1;
  record["alpha"] = "b\"c";
  const Case cases[] = {
      {json_text_value(bytes(R"({"b":1, "a":[2]})")), R"({"b":1, "a":[2]})", true},
      {json_text_value({}), "", true},
      {record, R"({"zeta":1,"alpha":"b\"c"})", false},
      {ReplyJson("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"", false},
      {ReplyJson::binary(bytes("{}")), R"({"bytes":[123,125],"subtype":null})", false},
      {ReplyJson::binary(bytes("{}"), 7), R"({"bytes":[123,125],"subtype":7})", false},
      {nullptr, "null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_text(c.value), c.is_text) << c.text;
    EXPECT_EQ(json_text_of(c.value), c.text);
    ReplyJson moved = c.value;
    EXPECT_EQ(json_text_of(std::move(moved)), c.text);
    EXPECT_TRUE(moved.is_null());
  }
}

}  // namespace
}  // namespace tv::app
