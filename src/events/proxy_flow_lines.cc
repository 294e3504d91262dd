// The proxies list read by hand where it has the shape panels serve: a top-level `proxies:` block list
// whose entries are each one flow mapping on one line (`    - { name: 'a', type: ss, ... }`). libyaml
// spends most of the node list's time on those lines. The grammar taken here is a narrow part of YAML's;
// anything outside it gives up (nullopt) so the event pass reads the text instead, which keeps the result
// the same as the tree reader's for every text this reader accepts.
#include <array>
#include <cstddef>
#include <string>

#include "events/proxy_fields.h"
#include "utils/yaml_flow_lines.h"

namespace tv::events {

namespace {

constexpr std::size_t kMaxKeys = 32;   // as the event pass: larger mappings go to the tree reader
constexpr std::size_t kMaxDepth = 16;  // nesting within one entry

// One entry line, from its opening brace to the end of the line.
class EntryReader : yaml::FlowScanner {
 public:
  explicit EntryReader(std::array<std::vector<std::string>, kMaxDepth>& keys) : keys_(keys) {}

  // Without `entry`, the line is only checked.
  bool read(std::string_view line, ProxyFields* entry) {
    start(line);
    return mapping(0, entry) && at_line_end();
  }

  // A scalar item of a block list (`- 'text'`, `- text`), from its first character to the end of the line.
  bool read_scalar_item(std::string_view line) {
    start(line);
    const char c = peek();
    if (c == '\'' || c == '"') {
      Scalar v;
      return scalar(v) && at_line_end();
    }
    // A plain scalar of block context: it may hold , [ ] { } and ends at a comment; "key: value" is a
    // mapping, and forms libyaml versions read differently are left to it.
    if (!may_start_plain()) return false;
    for (i_ = 1; i_ < s_.size(); ++i_) {
      const char ch = s_[i_];
      if (ch == ':') {
        const char next = peek_at(i_ + 1);
        if (next == '\0' || next == ' ' || std::string_view(",?[]{}").find(next) != std::string_view::npos) return false;
      }
      if (ch == '#' && s_[i_ - 1] == ' ') break;
    }
    return true;
  }

 private:
  // `{ key: value, ... }` at s_[i_]; only the entry's own mapping (depth 0) fills `entry`.
  bool mapping(std::size_t depth, ProxyFields* entry) {
    ++i_;
    skip_spaces();
    if (peek() == '}') {
      ++i_;
      return true;
    }
    auto& keys = keys_[depth];
    std::size_t count = 0;
    for (;;) {
      Scalar key;
      if (!scalar(key) || (key.plain && key.raw == "<<")) return false;  // merge keys: the tree reader
      if (count == kMaxKeys) return false;
      if (keys.size() <= count) keys.emplace_back();
      text_of(key, keys[count]);
      for (std::size_t k = 0; k < count; ++k) {
        if (keys[k] == keys[count]) return false;
      }
      const std::string& name = keys[count++];
      if (!key_colon()) return false;
      if (!value(depth, entry != nullptr ? proxy_field_named(name) : ProxyField::None, entry)) return false;
      bool closed = false;
      if (!next_item('}', closed)) return false;
      if (closed) return true;
    }
  }

  // `[ item, ... ]` at s_[i_].
  bool sequence(std::size_t depth) {
    ++i_;
    skip_spaces();
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!value(depth, ProxyField::None, nullptr)) return false;
      bool closed = false;
      if (!next_item(']', closed)) return false;
      if (closed) return true;
    }
  }

  bool value(std::size_t depth, ProxyField field, ProxyFields* entry) {
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth + 1 >= kMaxDepth) return false;
      return c == '{' ? mapping(depth + 1, nullptr) : sequence(depth + 1);
    }
    Scalar v;
    if (!scalar(v)) return false;
    if (field != ProxyField::None) {
      if (v.doubled_quotes) {
        std::string text;
        text_of(v, text);
        take_proxy_field(*entry, field, false, text);
      } else {
        take_proxy_field(*entry, field, v.plain, v.raw);
      }
    }
    return true;
  }

  std::array<std::vector<std::string>, kMaxDepth>& keys_;
};

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Where the first line that starts with "proxies:" begins, or npos.
std::size_t proxies_line(std::string_view text) {
  constexpr std::string_view kKey = "proxies:";
  for (std::size_t at = 0;;) {
    at = text.find(kKey, at);
    if (at == std::string_view::npos) return at;
    if (at == 0 || text[at - 1] == '\n') return at;
    at += kKey.size();
  }
}

// What the event pass needs to read in place of the text after the list, from its first top-level key on.
// Where every line is of the shapes panels write there (a `key:` line at the margin, then block items that
// are one-line flow mappings or scalars, comments and blank lines) the lines are checked here and only the
// keys are left, each with an empty list; anything else is the text itself.
std::string after_list(std::string_view tail, EntryReader& reader) {
  std::string keys;
  std::size_t indent = std::string_view::npos;
  for (std::size_t pos = 0; pos < tail.size();) {
    const auto end = tail.find('\n', pos);
    const auto line = strip_cr(tail.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? tail.size() : end + 1;
    const auto first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    if (!yaml::plain_line_characters(line)) return std::string(tail);
    const char c = line[first];
    if (c == '#') continue;
    if (first == 0) {
      const auto colon = line.find(':');
      const auto rest = line.find_first_not_of(' ', colon + 1);
      if (!yaml::is_plain_key_line(line) || (rest != std::string_view::npos && (rest == colon + 1 || line[rest] != '#'))) {
        return std::string(tail);
      }
      keys.append(line.substr(0, colon)).append(": []\n");
      indent = std::string_view::npos;
      continue;
    }
    if (keys.empty() || c != '-' || line.size() <= first + 1 || line[first + 1] != ' ') return std::string(tail);
    if (indent == std::string_view::npos) indent = first;
    const auto value = line.find_first_not_of(' ', first + 1);
    if (first != indent || value == std::string_view::npos || line[value] == '[') return std::string(tail);
    const bool read = line[value] == '{' ? reader.read(line.substr(value), nullptr)
                                         : reader.read_scalar_item(line.substr(value));
    if (!read) return std::string(tail);
  }
  return keys;
}

}  // namespace

std::optional<std::vector<ProxyFields>> read_flow_proxy_lines(std::string_view text) {
  const std::size_t start = proxies_line(text);
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t pos = start;
  std::size_t line_start = start;
  auto next_line = [&]() -> std::optional<std::string_view> {
    if (pos >= text.size()) return std::nullopt;
    line_start = pos;
    const auto end = text.find('\n', pos);
    const auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return strip_cr(line);
  };

  // The key's own line: nothing after it but spaces and a comment.
  {
    const auto line = next_line()->substr(8);
    const auto rest = line.find_first_not_of(' ');
    if (rest != std::string_view::npos && (rest == 0 || line[rest] != '#' || !yaml::plain_line_characters(line))) {
      return std::nullopt;
    }
  }

  std::vector<ProxyFields> proxies;
  std::array<std::vector<std::string>, kMaxDepth> keys;
  EntryReader reader(keys);
  std::size_t indent = std::string_view::npos;
  std::size_t tail = text.size();  // where the text after the list begins
  while (auto line = next_line()) {
    const auto first = line->find_first_not_of(' ');
    if (first == std::string_view::npos) continue;  // a blank line
    if (!yaml::plain_line_characters(*line)) return std::nullopt;
    const char c = (*line)[first];
    if (c == '#') continue;
    if (c == '-' && line->size() > first + 1 && (*line)[first + 1] == ' ') {
      if (indent == std::string_view::npos) indent = first;
      if (first != indent) return std::nullopt;
      const auto brace = line->find_first_not_of(' ', first + 1);
      if (brace == std::string_view::npos || (*line)[brace] != '{') return std::nullopt;
      if (!reader.read(line->substr(brace), &proxies.emplace_back())) return std::nullopt;
      continue;
    }
    if (first == 0 && yaml::is_plain_key_line(*line)) {  // the next top-level key
      tail = line_start;
      break;
    }
    return std::nullopt;
  }
  if (proxies.empty()) return std::nullopt;
  // What comes before and after the list is read by the event pass, with an empty list in place of the real
  // one (and the lines after it that were checked here left out): it must be a plain mapping that the event
  // pass reads through to its end (no aliases, tags, repeated keys, second document or broken text anywhere).
  if (start > 0 || tail < text.size()) {
    const std::string rest = std::string(text.substr(0, start)) + "proxies: []\n" + after_list(text.substr(tail), reader);
    const auto others = scan_proxy_events(rest);
    if (!others || !others->empty()) return std::nullopt;
  }
  return proxies;
}

}  // namespace tv::events
