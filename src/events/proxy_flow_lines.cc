// The proxies list read by hand where it has the shape panels serve: a top-level `proxies:` block list
// whose entries are each one flow mapping on one line (`    - { name: 'a', type: ss, ... }`). libyaml
// spends most of the node list's time on those lines. The grammar taken here is a narrow part of YAML's;
// anything outside it gives up (nullopt) so the event pass reads the text instead, which keeps the result
// the same as the tree reader's for every text this reader accepts.
#include <array>
#include <cstddef>
#include <string>

#include "events/proxy_fields.h"

namespace tv::events {

namespace {

constexpr std::size_t kMaxKeys = 32;   // as the event pass: larger mappings go to the tree reader
constexpr std::size_t kMaxDepth = 16;  // nesting within one entry

bool is_key_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         c == '.';
}

// A top-level `key:` line of the plain form panels write, which ends the list.
bool is_key_line(std::string_view line) {
  if (line.empty() || !((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z') || line[0] == '_')) {
    return false;
  }
  std::size_t i = 1;
  while (i < line.size() && is_key_character(line[i])) ++i;
  return i < line.size() && line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ');
}

// Whether every character of an entry line is one libyaml reads the same way: it refuses a control
// character or broken UTF-8, and tabs, carriage returns, byte order marks and the other line breaks are left
// to it as well.
bool readable_characters(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++p;
      continue;
    }
    std::size_t length;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < least) return false;  // an overlong form
    const bool printable = cp == 0x85 || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                           (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!printable) return false;
    if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    p += length;
  }
  return true;
}

struct Scalar {
  std::string_view raw;  // between the quotes for a quoted scalar
  bool plain = false;
  bool doubled_quotes = false;  // a single-quoted scalar holding '' for '
};

// One entry line, from its opening brace to the end of the line.
class EntryReader {
 public:
  explicit EntryReader(std::array<std::vector<std::string>, kMaxDepth>& keys) : keys_(keys) {}

  // Without `entry`, the line is only checked.
  bool read(std::string_view line, ProxyFields* entry) {
    s_ = line;
    i_ = 0;
    return mapping(0, entry) && at_line_end();
  }

  // A scalar item of a block list (`- 'text'`, `- text`), from its first character to the end of the line.
  bool read_scalar_item(std::string_view line) {
    s_ = line;
    i_ = 0;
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
  // Nothing may follow but a comment, which needs a space before it.
  bool at_line_end() {
    skip_spaces();
    return i_ == s_.size() || (s_[i_] == '#' && s_[i_ - 1] == ' ');
  }

  // A plain scalar may not start with an indicator; "-" only when a non-space follows, as in "-1".
  bool may_start_plain() const {
    static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
    const char c = peek();
    if (c == '\0' || c == ' ') return false;
    if (kIndicators.find(c) == std::string_view::npos) return true;
    const char next = peek_at(i_ + 1);
    return c == '-' && next != '\0' && next != ' ' && std::string_view(",[]{}").find(next) == std::string_view::npos;
  }

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  char peek_at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void skip_spaces() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }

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
      skip_spaces();
      if (peek() != ':' || peek_at(i_ + 1) != ' ') return false;
      i_ += 2;
      skip_spaces();
      if (!value(depth, entry != nullptr ? proxy_field_named(name) : ProxyField::None, entry)) return false;
      skip_spaces();
      if (peek() == '}') {
        ++i_;
        return true;
      }
      if (peek() != ',') return false;
      ++i_;
      skip_spaces();
      if (peek() == '}') return false;  // a trailing comma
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
      skip_spaces();
      if (peek() == ']') {
        ++i_;
        return true;
      }
      if (peek() != ',') return false;  // also `[a: b]`, a pair inside a list
      ++i_;
      skip_spaces();
      if (peek() == ']') return false;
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

  static void text_of(const Scalar& scalar, std::string& out) {
    out.assign(scalar.raw);
    if (!scalar.doubled_quotes) return;
    std::size_t w = 0;
    for (std::size_t r = 0; r < out.size(); ++r, ++w) {
      out[w] = out[r];
      if (out[r] == '\'') ++r;  // the second of the pair
    }
    out.resize(w);
  }

  bool scalar(Scalar& out) {
    const char c = peek();
    if (c == '\'') {
      std::size_t j = i_ + 1;
      for (;;) {
        const auto q = s_.find('\'', j);
        if (q == std::string_view::npos) return false;  // runs on past the line
        if (peek_at(q + 1) == '\'') {
          out.doubled_quotes = true;
          j = q + 2;
          continue;
        }
        out.raw = s_.substr(i_ + 1, q - i_ - 1);
        i_ = q + 1;
        return true;
      }
    }
    if (c == '"') {
      const auto q = s_.find('"', i_ + 1);
      if (q == std::string_view::npos) return false;
      out.raw = s_.substr(i_ + 1, q - i_ - 1);
      if (out.raw.find('\\') != std::string_view::npos) return false;  // escapes: libyaml
      i_ = q + 1;
      return true;
    }
    if (!may_start_plain()) return false;
    std::size_t j = i_ + 1;
    for (; j < s_.size(); ++j) {
      const char ch = s_[j];
      if (ch == ',' || ch == '[' || ch == ']' || ch == '{' || ch == '}') break;
      if (ch == ':') {
        const char next = peek_at(j + 1);
        if (next == ' ') break;
        // Before the line's end or an indicator, libyaml versions differ.
        if (next == '\0' || std::string_view(",?[]{}").find(next) != std::string_view::npos) return false;
      }
      if (ch == '#' && s_[j - 1] == ' ') return false;  // a comment inside the entry
    }
    std::size_t last = j;
    while (s_[last - 1] == ' ') --last;
    out.raw = s_.substr(i_, last - i_);
    out.plain = true;
    i_ = j;
    return true;
  }

  std::array<std::vector<std::string>, kMaxDepth>& keys_;
  std::string_view s_;
  std::size_t i_ = 0;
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
    if (!readable_characters(line)) return std::string(tail);
    const char c = line[first];
    if (c == '#') continue;
    if (first == 0) {
      const auto colon = line.find(':');
      const auto rest = line.find_first_not_of(' ', colon + 1);
      if (!is_key_line(line) || (rest != std::string_view::npos && (rest == colon + 1 || line[rest] != '#'))) {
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
    if (rest != std::string_view::npos && (rest == 0 || line[rest] != '#' || !readable_characters(line))) {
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
    if (!readable_characters(*line)) return std::nullopt;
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
    if (first == 0 && is_key_line(*line)) {  // the next top-level key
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
