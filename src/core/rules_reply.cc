#include "core/rules_reply.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "utils/utf8.h"

namespace tv::core {
namespace {

class PlainCursor {
 public:
  explicit PlainCursor(std::string_view text) : text_(text) {}

  void skip_whitespace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // The next character after whitespace is `c`, taken.
  bool take(char c) {
    skip_whitespace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek_is(char c) {
    skip_whitespace();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A quoted text with nothing to unescape, valid UTF-8.
  bool text(std::string_view& out) {
    if (!take('"')) return false;
    const char* begin = text_.data() + at_;
    const void* quote = std::memchr(begin, '"', text_.size() - at_);
    if (!quote) return false;
    const std::size_t length = static_cast<const char*>(quote) - begin;
    out = std::string_view(begin, length);
    for (unsigned char c : out) {
      if (c < 0x20 || c == '\\') return false;
    }
    if (!utf8::is_valid(out)) return false;
    at_ += length + 1;
    return true;
  }
  bool text(std::string& out) {
    std::string_view view;
    if (!text(view)) return false;
    out.assign(view);
    return true;
  }
  // null, or a whole number in the 32-bit range written as JSON writes it.
  bool size(std::optional<std::int32_t>& out) {
    skip_whitespace();
    if (text_.substr(at_, 4) == "null") {
      at_ += 4;
      out.reset();
      return true;
    }
    const std::size_t from = at_;
    std::size_t i = from;
    if (i < text_.size() && text_[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    if (i == digits || i - digits > 10 || (text_[digits] == '0' && i - digits > 1)) return false;
    if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return false;
    std::int64_t value = 0;
    if (std::from_chars(text_.data() + from, text_.data() + i, value).ec != std::errc()) return false;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<std::int32_t>(value);
    at_ = i;
    return true;
  }
  bool at_end() {
    skip_whitespace();
    return at_ == text_.size();
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool read_rule(PlainCursor& in, Rule& rule) {
  if (!in.take('{')) return false;
  bool type = false, payload = false, proxy = false, size = false;
  for (bool first = true; !in.peek_is('}'); first = false) {
    if (!first && !in.take(',')) return false;
    std::string_view key;
    if (!in.text(key) || !in.take(':')) return false;
    bool ok = false;
    if (key == "type" && !type) {
      ok = type = in.text(rule.type);
    } else if (key == "payload" && !payload) {
      ok = payload = in.text(rule.payload);
    } else if (key == "proxy" && !proxy) {
      ok = proxy = in.text(rule.proxy);
    } else if (key == "size" && !size) {
      ok = size = in.size(rule.size);
    }
    if (!ok) return false;
  }
  in.take('}');
  return type && payload && proxy;
}

}  // namespace

std::optional<std::vector<Rule>> read_plain_rules(std::string_view text) {
  PlainCursor in(text);
  std::string_view key;
  if (!in.take('{') || !in.text(key) || key != "rules" || !in.take(':') || !in.take('[')) return std::nullopt;
  std::vector<Rule> rules;
  rules.reserve(text.size() / 64);
  for (bool first = true; !in.peek_is(']'); first = false) {
    if (!first && !in.take(',')) return std::nullopt;
    if (!read_rule(in, rules.emplace_back())) return std::nullopt;
  }
  in.take(']');
  if (!in.take('}') || !in.at_end()) return std::nullopt;
  return rules;
}

}  // namespace tv::core
