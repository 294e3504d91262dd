// The built-in table of 108 countries and regions (code, Chinese name, flag, keywords) that the node list
// uses to place nodes by country; built once per process and read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tv::events {

struct CountryEntry {
  std::string_view code;  // two upper-case letters
  std::string_view name;
  std::string_view flag;
};

struct CountryKeyword {
  std::string_view keyword;
  std::string upper_keyword;  // the keyword upper-cased, for the case-insensitive match
  CountryEntry country;
};

struct CountryKeywordTable {
  std::size_t row_count = 0;
  // All keywords of all rows, longest (in characters) first; equal lengths keep table and row order.
  std::vector<CountryKeyword> keywords;
  // Each code twice: "HK" and "hk".
  std::unordered_map<std::string_view, CountryEntry> by_code;
  std::unordered_map<std::string_view, CountryEntry> by_flag;
};

// The table; the first call builds it, concurrent first callers wait for that one build.
const CountryKeywordTable& country_keyword_table();

// The bucket of a name that matches nothing: "OTHER", "其他", "🌐".
const CountryEntry& other_country();

}  // namespace tv::events
