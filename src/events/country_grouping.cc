#include "events/country_grouping.h"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/logging.h"
#include "events/keyword_matcher.h"
#include "events/text_case.h"
#include "state/subscription_file.h"
#include "utils/yaml.h"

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

// What the node list takes from one proxy entry; a field is empty when it is missing or not a text.
struct ProxyFields {
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> server;
  std::uint16_t port = 0;
};

std::optional<std::string> text_of(const yaml::Node* node) {
  if (node == nullptr || !node->is_string()) return std::nullopt;
  return node->text();
}

std::uint16_t port_of(const yaml::Node* node) {
  if (node == nullptr || node->kind() != yaml::NodeKind::Int || node->negative()) return 0;
  return static_cast<std::uint16_t>(node->magnitude() & 0xFFFF);
}

ProxyFields fields_of(const yaml::Node& proxy) {
  ProxyFields out;
  if (!proxy.is_mapping()) return out;
  out.name = text_of(proxy.find("name"));
  out.type = text_of(proxy.find("type"));
  out.server = text_of(proxy.find("server"));
  out.port = port_of(proxy.find("port"));
  return out;
}

// The quick way to the proxies: one pass of parser events over the text up to the end of the top-level
// `proxies` list, with no tree. It reads only what the node list needs and gives up (nullopt) on anything
// the full reader would treat differently or refuse: aliases, tags, merge keys, complex or repeated keys,
// deep nesting, large mappings, a broken text, or no such list. The caller then takes the full reader.
class ProxyScanner {
 public:
  explicit ProxyScanner(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~ProxyScanner() { yaml_parser_delete(&parser_); }
  ProxyScanner(const ProxyScanner&) = delete;
  ProxyScanner& operator=(const ProxyScanner&) = delete;

  std::optional<std::vector<ProxyFields>> run() {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return std::nullopt;
      const Step step = on_event(event);
      yaml_event_delete(&event);
      if (step == Step::GiveUp) return std::nullopt;
      if (step == Step::Done) return std::move(proxies_);
    }
  }

 private:
  enum class Step { Next, Done, GiveUp };
  enum class Field { None, Name, Type, Server, Port };
  static constexpr std::size_t kMaxDepth = 128;  // the full reader's nesting cap
  static constexpr std::size_t kMaxKeys = 32;    // larger mappings are left to the full reader

  struct Frame {
    bool mapping = false;
    bool at_key = true;
    std::size_t keys = 0;  // how many of key_store_[depth] this mapping has used
  };

  static Field field_named(std::string_view key) {
    if (key == "name") return Field::Name;
    if (key == "type") return Field::Type;
    if (key == "server") return Field::Server;
    if (key == "port") return Field::Port;
    return Field::None;
  }

  // Depth of the proxies list and of one entry in it (the root mapping is depth 1).
  static constexpr std::size_t kListDepth = 2;
  static constexpr std::size_t kEntryDepth = 3;

  Step on_event(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_START_EVENT: return Step::Next;
      case YAML_SCALAR_EVENT: return on_scalar(event);
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: return on_start(event);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return on_end();
      default: return Step::GiveUp;  // an alias, or the end without a proxies list
    }
  }

  Step on_scalar(const yaml_event_t& event) {
    const auto& s = event.data.scalar;
    if (s.tag != nullptr || stack_.empty()) return Step::GiveUp;
    const std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE || s.style == YAML_ANY_SCALAR_STYLE;
    Frame& top = stack_.back();
    if (top.mapping && top.at_key) {
      if (plain && text == "<<") return Step::GiveUp;
      if (!add_key(text)) return Step::GiveUp;
      top.at_key = false;
      if (stack_.size() == 1) top_key_ = text;
      if (in_list_ && stack_.size() == kEntryDepth) field_ = field_named(text);
      return Step::Next;
    }
    if (top.mapping) top.at_key = true;
    if (stack_.size() == 1 && top_key_ == "proxies") return Step::GiveUp;  // not a list
    if (in_list_ && stack_.size() == kListDepth) proxies_.emplace_back();  // an entry that is no mapping
    if (in_list_ && stack_.size() == kEntryDepth && top.mapping && field_ != Field::None) take(plain, text);
    return Step::Next;
  }

  // Whether a plain scalar may read as something else than a text: the words and first characters of every
  // null, bool and number form.
  static bool may_not_be_text(std::string_view s) {
    if (s.empty()) return true;
    const char c = s[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '~') return true;
    return s.size() <= 5 && (c == 'n' || c == 'N' || c == 't' || c == 'T' || c == 'f' || c == 'F');
  }

  void take(bool plain, std::string_view text) {
    ProxyFields& proxy = proxies_.back();
    if (field_ == Field::Port) {
      if (!plain) return;
      // Nearly every port is a short run of digits; other forms (hex, octal, signs) take the full resolver.
      if (!text.empty() && text.size() <= 5 && text[0] != '0' &&
          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned value = 0;
        for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
        proxy.port = static_cast<std::uint16_t>(value & 0xFFFF);
        return;
      }
      const yaml::Node n = yaml::resolve_plain(std::string(text));
      if (n.kind() == yaml::NodeKind::Int && !n.negative()) proxy.port = static_cast<std::uint16_t>(n.magnitude() & 0xFFFF);
      return;
    }
    if (plain && may_not_be_text(text) && yaml::resolve_plain(std::string(text)).kind() != yaml::NodeKind::String) {
      return;
    }
    auto& slot = field_ == Field::Name ? proxy.name : field_ == Field::Type ? proxy.type : proxy.server;
    slot = std::string(text);
  }

  Step on_start(const yaml_event_t& event) {
    const bool mapping = event.type == YAML_MAPPING_START_EVENT;
    const auto* tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
    if (tag != nullptr || stack_.size() >= kMaxDepth) return Step::GiveUp;
    if (stack_.empty()) {
      if (!mapping) return Step::GiveUp;
    } else {
      const Frame& parent = stack_.back();
      if (parent.mapping && parent.at_key) return Step::GiveUp;  // a complex key
      if (stack_.size() == 1 && top_key_ == "proxies") {
        if (mapping) return Step::GiveUp;
        in_list_ = true;
      } else if (in_list_ && stack_.size() == kListDepth) {
        proxies_.emplace_back();
        field_ = Field::None;
      }
    }
    stack_.push_back(Frame{mapping, true, 0});
    if (key_store_.size() < stack_.size()) key_store_.resize(stack_.size());
    return Step::Next;
  }

  Step on_end() {
    stack_.pop_back();
    if (in_list_ && stack_.size() == 1) return Step::Done;
    if (!stack_.empty() && stack_.back().mapping) stack_.back().at_key = true;
    return Step::Next;
  }

  // Notes a key of the innermost mapping; false when it is there already or the mapping grows too large.
  // The key texts of each depth live on between mappings, so their buffers are reused.
  bool add_key(std::string_view key) {
    Frame& frame = stack_.back();
    auto& store = key_store_[stack_.size() - 1];
    if (frame.keys >= kMaxKeys) return false;
    for (std::size_t i = 0; i < frame.keys; ++i) {
      if (store[i] == key) return false;
    }
    if (store.size() <= frame.keys) store.emplace_back();
    store[frame.keys++].assign(key);
    return true;
  }

  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::vector<std::vector<std::string>> key_store_;
  std::string top_key_;
  bool in_list_ = false;
  Field field_ = Field::None;
  std::vector<ProxyFields> proxies_;
};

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
  Json nodes = Json::array();
};

Json country_json(const CountryEntry& country) {
  return Json{{"code", country.code}, {"name", country.name}, {"flag", country.flag}};
}

Json group(std::vector<ProxyFields>& proxies) {
  FirstSeen<CountryBucket> countries;
  FirstSeen<std::size_t> protocols;
  for (auto& proxy : proxies) {
    std::string name = proxy.name ? std::move(*proxy.name) : std::string("Unknown");
    std::string protocol = proxy.type ? std::move(*proxy.type) : std::string("unknown");
    const auto& country = detect_country(name);
    ++protocols.at(protocol);
    auto& bucket = countries.at(std::string(country.code));
    if (bucket.country == nullptr) bucket.country = &country;
    // Built member by member so the texts are moved, not copied out of an initializer list.
    // The five members go straight into a record sized for them: one allocation, no key look-ups.
    Json node = Json::object();
    auto& members = node.get_ref<Json::object_t&>();
    members.reserve(5);
    members.emplace_back("name", std::move(name));
    members.emplace_back("protocol", std::move(protocol));
    members.emplace_back("server", proxy.server ? std::move(*proxy.server) : std::string());
    members.emplace_back("port", proxy.port);
    members.emplace_back("countryCode", country.code);
    bucket.nodes.push_back(std::move(node));
  }
  auto by_size = [](const auto& a, const auto& b) { return a.second.nodes.size() > b.second.nodes.size(); };
  std::stable_sort(countries.items.begin(), countries.items.end(), by_size);
  std::stable_sort(protocols.items.begin(), protocols.items.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  Json reply = Json::object();
  Json list = Json::array();
  Json by_country = Json::object();
  // An ordered record copies its members when it grows (their keys are const), node lists and all: size it
  // first. The codes are distinct, so members go straight in.
  auto& lists = by_country.get_ref<Json::object_t&>();
  lists.reserve(countries.items.size());
  for (auto& [code, bucket] : countries.items) {
    list.push_back(country_json(*bucket.country));
    lists.emplace_back(code, std::move(bucket.nodes));
  }
  Json stats = Json::array();
  for (const auto& [protocol, count] : protocols.items) stats.push_back(Json{{"protocol", protocol}, {"count", count}});
  reply["countries"] = std::move(list);
  reply["nodesByCountry"] = std::move(by_country);
  reply["totalCount"] = proxies.size();
  reply["protocolStats"] = std::move(stats);
  return reply;
}

// The proxies through the full reader: the way for every text the quick pass leaves alone.
Result<std::vector<ProxyFields>> read_all_proxies(std::string_view subscription) {
  auto documents = yaml::parse_stream(subscription);
  if (!documents) return fail("解析订阅失败: " + documents.error().message);
  if (documents->size() > 1) {
    return fail(std::string("解析订阅失败: deserializing from YAML containing more than one document is not supported"));
  }
  const yaml::Node* proxies = nullptr;
  if (!documents->empty() && documents->front().is_mapping()) proxies = documents->front().find("proxies");
  if (proxies == nullptr || !proxies->is_sequence()) return fail(std::string("订阅中没有节点"));
  std::vector<ProxyFields> out;
  out.reserve(proxies->items().size());
  for (const auto& proxy : proxies->items()) out.push_back(fields_of(proxy));
  return out;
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

app::Reply group_nodes_by_country(std::string_view subscription) {
  auto quick = ProxyScanner(subscription).run();
  std::vector<ProxyFields> proxies;
  if (quick) {
    proxies = std::move(*quick);
  } else {
    auto all = read_all_proxies(subscription);
    if (!all) return fail(std::move(all).error());
    proxies = std::move(*all);
  }
  const std::size_t count = proxies.size();
  TV_LOG_INFO(kTarget, "Found " + std::to_string(count) + " proxies in subscription");
  auto reply = group(proxies);
  TV_LOG_INFO(kTarget, "Grouped into " + std::to_string(reply["countries"].size()) + " countries, total " +
                           std::to_string(count) + " nodes");
  return reply;
}

app::Reply get_nodes_grouped_by_country() {
  auto text = state::read_subscription_file();
  if (!text) return fail(text.error().display());
  if (!text->has_value()) return fail(std::string("订阅文件不存在"));
  return group_nodes_by_country(**text);
}

}  // namespace tv::events
