#include "app/reply_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tv::app {
namespace {

std::string library_text(const ReplyJson& value) {
  return value.dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
}

TEST(ReplyText, IsTheLibrarysCompactTextByteForByte) {
  const std::vector<std::string> texts = {
      "", "plain", "say \"hi\"", "back\\slash", "line\nbreak\ttab\r\b\f", std::string("nul\0inside", 10), "\x01\x1f",
      "del\x7f", "香港 01", "🇭🇰 HK", "bad \xff byte", "cut \xe9\xa6", "/slash"};
  std::vector<ReplyJson> values = {nullptr,
                                   true,
                                   false,
                                   0,
                                   -1,
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::uint64_t>::max(),
                                   1.5,
                                   -0.0,
                                   1e300,
                                   std::nan(""),
                                   ReplyJson::array(),
                                   ReplyJson::object()};
  for (const auto& text : texts) values.emplace_back(text);
  ReplyJson record = ReplyJson::object();
  for (const auto& text : texts) record[text] = text;
  values.push_back(record);
  ReplyJson rules = ReplyJson::array();
  for (int i = 0; i < 3; ++i) {
    rules.push_back({{"type", "DomainSuffix"}, {"payload", "site" + std::to_string(i) + ".example"},
                     {"proxy", "Proxy"}, {"size", -1}});
  }
  values.push_back(rules);
  values.push_back({{"nested", {{"list", {1, "two", nullptr, {{"deep", ReplyJson::array()}}}}}}, {"", 0u}});
  for (const auto& value : values) EXPECT_EQ(reply_text(value), library_text(value)) << library_text(value);
}

}  // namespace
}  // namespace tv::app
