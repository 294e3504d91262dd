/*
 * Checks the OssConfig record in both directions, and parse_oss_config_text, which takes the same
 * document wrapped in base64. The writer gives a fixed text with every field present, and what it
 * writes must read back as an equal record, because the cache stores that text. The base64 route
 * also refuses an empty domain list.
 */
#include <gtest/gtest.h>

#include "remote/remote_config_records.h"
#include "utils/base64.h"

namespace tv::api {
namespace {

std::string encoded(std::string_view json) { return base64_encode(json); }

// The whole text is compared, so adding, renaming or moving a field breaks this test. Absent
// fields are written as null, except api_path, which has a default, and the unknown "extra" is not
// carried over.
TEST(OssConfigRecord, ReadsTheExampleAndWritesEveryFieldInOrder) {
  auto config = read_oss_config(R"({"domain":["D1","D2"],"extra":5})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->domain, (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(config->api_path, "api/v1");
  EXPECT_EQ(write_oss_config(*config),
            R"({"domain":["D1","D2"],"version":null,"download":null,"notes":null,"crisp_id":null,)"
            R"("api_path":"api/v1","app_name_note":null,"invite_code":null,"cust_domain":null})");
}

TEST(OssConfigRecord, CustomDomainAndVersionAreWrittenWithTheirKeys) {
  // An empty version object is not the same as none: it is written with its four keys set to null.
  // The text "Yes" is normalised to true, and the missing parts of cust_domain get their defaults.
  auto config = read_oss_config(R"({"domain":["D"],"version":{},"cust_domain":{"status":"Yes","domain":"D3"}})");
  ASSERT_TRUE(config) << config.error();
  std::string text = write_oss_config(*config);
  EXPECT_NE(text.find(R"("version":{"windows":null,"macos":null,"android":null,"ios":null})"), std::string::npos);
  EXPECT_NE(text.find(R"("cust_domain":{"status":true,"ip_domain":"","domain":"D3","open_not_safe":false})"),
            std::string::npos);
  // The normalised form must be stable, so that reading it again loses nothing.
  auto back = read_oss_config(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *config);
}

// Quotes, backslashes and line breaks are escaped, while "/" and non-ASCII characters are written
// as they are.
TEST(OssConfigRecord, TextsAreEscapedOnlyWhereJsonNeedsIt) {
  OssConfig config;
  config.domain = {"https://a/\"q\"\\"};
  config.notes = "配置\n/";
  std::string text = write_oss_config(config);
  EXPECT_NE(text.find(R"("https://a/\"q\"\\")"), std::string::npos);
  EXPECT_NE(text.find("\"配置\\n/\""), std::string::npos);
  EXPECT_EQ(*read_oss_config(text), config);
}

// Any integer but 0 is true, negative ones included, but 1.0 is not an integer and gives false.
// Texts match without regard to case but are not trimmed, so " yes" is false. An odd type gives
// false and does not fail the read.
TEST(OssConfigRecord, StatusFlagIsReadLeniently) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"true", true},   {R"("TRUE")", true},   {R"("yes")", true},  {R"("1")", true},
               {"2", true},      {"-1", true},          {"false", false},    {R"("on")", false},
               {R"("0")", false}, {R"(" yes")", false}, {"0", false},        {"1.0", false},
               {"null", false},  {"[]", false},         {"{}", false}};
  for (const auto& c : cases) {
    auto config = read_oss_config(std::string(R"({"domain":["d"],"cust_domain":{"status":)") + c.value + "}}");
    ASSERT_TRUE(config) << c.value << ": " << config.error();
    // Every case holds an object under cust_domain, so the optional is filled even where the flag
    // is false.
    EXPECT_EQ(config->cust_domain->status, c.expected) << c.value;
  }
}

// Blanks around the base64 are trimmed, but a line break inside it is an error. In the decoded
// JSON, by contrast, white space after the document is fine, while a second document or a repeated
// key is refused.
TEST(OssConfigText, AcceptsOnlyStrictBase64OfADocumentWithDomains) {
  const std::string good = R"({"domain":["https://p.example"]})";
  const std::string b64 = encoded(good);
  // The padding case relies on its document's length: 16 bytes leave one over after five groups of
  // three, so the encoding ends in "==" and the cut at the first "=" removes both signs. A length
  // divisible by three would have no padding to cut.
  struct Case {
    std::string name;
    std::string body;
    bool accepted;
  } cases[] = {
      {"plain", b64, true},
      {"blanks and a line break around", "  " + b64 + "\n", true},
      {"wrapped into lines", b64.substr(0, 8) + "\n" + b64.substr(8), false},
      {"without padding", encoded(R"({"domain":["a"]})").substr(0, encoded(R"({"domain":["a"]})").find('=')), false},
      {"not UTF-8", encoded("{\"domain\":[\"\xff\"]}"), false},
      {"empty domain list", encoded(R"({"domain":[]})"), false},
      {"one empty domain text", encoded(R"({"domain":[""]})"), true},
      {"no domain", encoded(R"({"notes":"x"})"), false},
      {"null domain", encoded(R"({"domain":null})"), false},
      {"number among domains", encoded(R"({"domain":["a",1]})"), false},
      {"null api_path", encoded(R"({"domain":["a"],"api_path":null})"), false},
      {"version number", encoded(R"({"domain":["a"],"version":{"windows":1.2}})"), false},
      {"duplicate notes", encoded(R"({"domain":["a"],"notes":"x","notes":"y"})"), false},
      {"two documents", encoded(R"({"domain":["a"]}{"domain":["b"]})"), false},
      {"white space after", encoded("{\"domain\":[\"a\"]} \n"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_oss_config_text(c.body).has_value(), c.accepted) << c.name;
  }
  // The URL-safe alphabet: "-" and "_" stand where "+" and "/" would.
  std::string url_safe = encoded("{\"domain\":[\"\xfb\xef\xbe\"]}");
  for (char& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  EXPECT_FALSE(parse_oss_config_text(url_safe));
}

// A key that is present wins over the default, so an empty api_path stays empty and a null one is
// an error. For cust_domain, null means none, while an empty object gives a record filled with
// defaults.
TEST(OssConfigText, ApiPathDefaultsOnlyWhenAbsent) {
  EXPECT_EQ(parse_oss_config_text(encoded(R"({"domain":["a"]})"))->api_path, "api/v1");
  EXPECT_EQ(parse_oss_config_text(encoded(R"({"domain":["a"],"api_path":""})"))->api_path, "");
  auto none = parse_oss_config_text(encoded(R"({"domain":["a"],"cust_domain":null})"));
  EXPECT_FALSE(none->cust_domain);
  auto empty = parse_oss_config_text(encoded(R"({"domain":["a"],"cust_domain":{}})"));
  ASSERT_TRUE(empty->cust_domain);
  EXPECT_EQ(*empty->cust_domain, CustDomain{});
}

}  // namespace
}  // namespace tv::api
