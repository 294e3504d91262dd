/*
 * Checks the table of countries behind country_keyword_table: its sizes, its lookup by code and by
 * flag, the order of its keywords, and that threads calling at once get the same object.
 */
#include "events/country_table.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tv::events {
namespace {

TEST(CountryTable, HasEveryRowKeywordAndKey) {
  const auto& table = country_keyword_table();
  EXPECT_EQ(table.row_count, 108u);
  EXPECT_EQ(table.keywords.size(), 447u);
  // Each of the 108 countries is entered under two spellings of its code, upper and lower case,
  // hence 216.
  EXPECT_EQ(table.by_code.size(), 216u);
  EXPECT_EQ(table.by_flag.size(), 108u);
  std::set<std::string_view> distinct;
  for (const auto& k : table.keywords) distinct.insert(k.keyword);
  EXPECT_EQ(distinct.size(), 447u) << "no keyword is listed twice";
}

TEST(CountryTable, CodeIndexHoldsUpperAndLowerOnly) {
  const auto& by_code = country_keyword_table().by_code;
  ASSERT_TRUE(by_code.contains("HK"));
  ASSERT_TRUE(by_code.contains("hk"));
  EXPECT_FALSE(by_code.contains("Hk"));
  EXPECT_FALSE(by_code.contains("UK"));
  EXPECT_EQ(by_code.at("hk").name, "香港");
  EXPECT_EQ(by_code.at("GB").flag, "🇬🇧");
  EXPECT_EQ(by_code.at("HK").flag, "🇭🇰");
}

TEST(CountryTable, FlagsAreTheRegionalIndicatorsOfTheCode) {
  // A flag is two characters of four UTF-8 bytes each, and the last byte of each carries the
  // letter, with 0xA6 for A. For HK the bytes are 0xAD and 0xB0, which gives 7 and 10, the offsets
  // of H and K.
  for (const auto& [flag, country] : country_keyword_table().by_flag) {
    ASSERT_EQ(flag.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(flag[3]) - 0xA6, country.code[0] - 'A');
    EXPECT_EQ(static_cast<unsigned char>(flag[7]) - 0xA6, country.code[1] - 'A');
  }
}

TEST(CountryTable, KeywordsRunLongestFirstWithTableOrderForTies) {
  const auto& keywords = country_keyword_table().keywords;
  // Lengths fall from 20 to 12. The four at the end all have 12 letters, so their order can only
  // come from the table.
  const std::vector<std::pair<std::string_view, std::string_view>> head = {
      {"United Arab Emirates", "AE"}, {"Dominican Republic", "DO"}, {"North Macedonia", "MK"},
      {"United Kingdom", "GB"},       {"Silicon Valley", "US"},     {"United States", "US"},
      {"Magyarorszag", "HU"},         {"Saudi Arabia", "SA"},       {"South Africa", "ZA"},
      {"Johannesburg", "ZA"},
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(keywords[i].keyword, head[i].first) << i;
    EXPECT_EQ(keywords[i].country.code, head[i].second) << i;
  }
  EXPECT_EQ(keywords.back().keyword, "加纳");
  EXPECT_EQ(keywords.back().country.code, "GH");
  // Chinese text has no case, so its upper-case form is the keyword itself.
  EXPECT_EQ(keywords.back().upper_keyword, "加纳");
}

TEST(CountryTable, ConcurrentFirstCallsShareOneTable) {
  // Sized before the threads start: each writes only its own element, so no lock is needed, and
  // the joins come before the reads.
  std::vector<const CountryKeywordTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &country_keyword_table(); });
  for (auto& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, seen.front());
}

}  // namespace
}  // namespace tv::events
