#include "events/country_grouping.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/logging.h"
#include "app/reply_text.h"
#include "events/account_info.h"
#include "events/keyword_matcher.h"
#include "events/proxy_fields.h"
#include "events/text_case.h"
#include "state/subscription_file.h"

namespace tv::events {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kTarget = "tessavorn::commands::proxy";

// The keyword step as two automata: the keywords as written against the name, and their upper-case forms
// against the upper-cased name. A hit's index is its place in the sorted keyword list.
struct KeywordMatchers {
  KeywordMatchers() : exact(collect(false)), upper(collect(true)) {}
  static std::vector<std::string_view> collect(bool upper_case) {
    std::vector<std::string_view> out;
    for (const auto& k : country_keyword_table().keywords) out.push_back(upper_case ? k.upper_keyword : k.keyword);
    return out;
  }
  KeywordMatcher exact;
  KeywordMatcher upper;
};

const KeywordMatchers& keyword_matchers() {
  static const KeywordMatchers matchers;
  return matchers;
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

const CountryEntry* find_code(std::string_view word) {
  const auto& by_code = country_keyword_table().by_code;
  if (auto it = by_code.find(word); it != by_code.end()) return &it->second;
  // Every character upper-cases to one or more, so only words of at most two can become a code.
  if (word.empty() || code_points(word) > 2) return nullptr;
  const auto upper = to_upper(word);
  if (auto it = by_code.find(upper); it != by_code.end()) return &it->second;
  return nullptr;
}

// A flag is two regional indicator symbols (U+1F1E6..U+1F1FF, UTF-8 F0 9F 87 A6..BF); the name holds a
// flag wherever two of them follow each other. The first such pair in the table wins.
const CountryEntry* find_flag(std::string_view name) {
  auto indicator_at = [&](std::size_t i) {
    return i + 4 <= name.size() && static_cast<unsigned char>(name[i]) == 0xF0 &&
           static_cast<unsigned char>(name[i + 1]) == 0x9F && static_cast<unsigned char>(name[i + 2]) == 0x87 &&
           static_cast<unsigned char>(name[i + 3]) >= 0xA6 && static_cast<unsigned char>(name[i + 3]) <= 0xBF;
  };
  const auto& by_flag = country_keyword_table().by_flag;
  for (auto i = name.find('\xF0'); i != std::string_view::npos; i = name.find('\xF0', i + 1)) {
    if (!indicator_at(i) || !indicator_at(i + 4)) continue;
    if (auto it = by_flag.find(name.substr(i, 8)); it != by_flag.end()) return &it->second;
  }
  return nullptr;
}

const CountryEntry* find_keyword(std::string_view name) {
  const auto& matchers = keyword_matchers();
  auto exact = matchers.exact.best_match(name);
  auto upper = matchers.upper.best_match(to_upper(name));
  if (!exact && !upper) return nullptr;
  const auto index = std::min(exact.value_or(SIZE_MAX), upper.value_or(SIZE_MAX));
  return &country_keyword_table().keywords[index].country;
}

// Codes or protocols in order of first appearance, with their counts.
template <class V>
struct FirstSeen {
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::pair<std::string, V>> items;

  V& at(const std::string& key) {
    auto [it, added] = index.try_emplace(key, items.size());
    if (added) items.emplace_back(key, V{});
    return items[it->second].second;
  }
};

struct CountryBucket {
  const CountryEntry* country = nullptr;
  std::vector<std::uint32_t> nodes;  // places in the proxy list
};

using app::ReplyWriter;

void write_country(ReplyWriter& out, const CountryEntry& country) {
  out.key("code", true).text(country.code).key("name", false).text(country.name).key("flag", false).text(country.flag);
}

app::ReplyJson group(std::vector<ProxyFields>& proxies) {
  FirstSeen<CountryBucket> countries;
  FirstSeen<std::size_t> protocols;
  std::size_t count = 0;
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    auto& proxy = proxies[i];
    // The panel's account lines are no servers: listed, they would read as a country ("GB") or as nodes
    // that never answer.
    if (proxy.name && is_account_info_name(*proxy.name)) continue;
    ++count;
    if (!proxy.name) proxy.name = "Unknown";
    if (!proxy.type) proxy.type = "unknown";
    const auto& country = detect_country(*proxy.name);
    ++protocols.at(*proxy.type);
    auto& bucket = countries.at(std::string(country.code));
    if (bucket.country == nullptr) bucket.country = &country;
    bucket.nodes.push_back(static_cast<std::uint32_t>(i));
    text_bytes += proxy.name->size() + proxy.type->size() + (proxy.server ? proxy.server->size() : 0) + 80;
  }
  auto by_size = [](const auto& a, const auto& b) { return a.second.nodes.size() > b.second.nodes.size(); };
  std::stable_sort(countries.items.begin(), countries.items.end(), by_size);
  std::stable_sort(protocols.items.begin(), protocols.items.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  ReplyWriter out(text_bytes + countries.items.size() * 96 + protocols.items.size() * 48 + 128);
  out.raw("{\"countries\":[");
  for (std::size_t c = 0; c < countries.items.size(); ++c) {
    out.raw(c == 0 ? "{" : ",{");
    write_country(out, *countries.items[c].second.country);
    out.raw("}");
  }
  out.raw("],\"nodesByCountry\":{");
  for (std::size_t c = 0; c < countries.items.size(); ++c) {
    auto& [code, bucket] = countries.items[c];
    out.key(code, c == 0).raw("[");
    for (std::size_t n = 0; n < bucket.nodes.size(); ++n) {
      auto& proxy = proxies[bucket.nodes[n]];
      out.raw(n == 0 ? "{" : ",{");
      out.key("name", true).text(*proxy.name).key("protocol", false).text(*proxy.type);
      out.key("server", false).text(proxy.server ? *proxy.server : std::string_view());
      out.key("port", false).number(proxy.port).key("countryCode", false).text(bucket.country->code).raw("}");
      proxy = ProxyFields();  // written: its texts go
    }
    out.raw("]");
    std::vector<std::uint32_t>().swap(bucket.nodes);
  }
  out.raw("},\"totalCount\":").number(count).raw(",\"protocolStats\":[");
  for (std::size_t p = 0; p < protocols.items.size(); ++p) {
    out.raw(p == 0 ? "{" : ",{").key("protocol", true).text(protocols.items[p].first);
    out.key("count", false).number(protocols.items[p].second).raw("}");
  }
  out.raw("]}");
  TV_LOG_INFO(kTarget, "Grouped into " + std::to_string(countries.items.size()) + " countries, total " +
                           std::to_string(count) + " nodes");
  return app::json_text_value(out.take());
}

}  // namespace

const CountryEntry& detect_country(std::string_view name) {
  for (auto word : split_words(name)) {
    if (const auto* country = find_code(word)) return *country;
  }
  if (const auto* country = find_flag(name)) return *country;
  if (const auto* country = find_keyword(name)) return *country;
  return other_country();
}

namespace {

app::Reply group_read_nodes(Result<std::vector<ProxyFields>> read) {
  if (!read) return fail(std::move(read).error());
  std::vector<ProxyFields> proxies = std::move(*read);
  const std::size_t count = proxies.size();
  TV_LOG_INFO(kTarget, "Found " + std::to_string(count) + " proxies in subscription");
  return group(proxies);
}

}  // namespace

app::Reply group_nodes_by_country(std::string_view subscription) {
  return group_read_nodes(read_proxy_fields(subscription));
}

app::Reply get_nodes_grouped_by_country() {
  auto text = state::read_subscription_file();
  if (!text) return fail(text.error().display());
  if (!text->has_value()) return fail(std::string("订阅文件不存在"));
  auto read = read_proxy_fields(**text);
  // The text is not needed once its nodes are read: the reply is built without it beside it.
  text->reset();
  return group_read_nodes(std::move(read));
}

}  // namespace tv::events
