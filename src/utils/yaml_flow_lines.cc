/*
 * Reads a one-line flow mapping or list into nodes in one forward pass and gives up on the first
 * thing outside its narrow form. read_flow_line checks the characters of the whole text, then
 * LineReader descends through value(), mapping() and sequence(), which call the FlowScanner steps
 * for scalars, colons and separators. They share one cursor, i_, which a successful step leaves
 * just behind what it took. A false goes straight up through the callers, so a half-built node is
 * not returned.
 */
#include "utils/yaml_flow_lines.h"

#include <string>
#include <vector>

namespace tv::yaml {

namespace {

// value() refuses a collection once depth + 1 reaches this, so fifteen nested collections pass and
// a sixteenth gives up. This also bounds the recursion.
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxKeys = 32;  // a larger mapping is left to libyaml, which checks its keys by hash

bool is_key_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         c == '.';
}

// One line from its opening bracket to its end, into the nodes the tree reader makes: plain scalars resolved
// as it resolves them, quoted ones as texts.
class LineReader : FlowScanner {
 public:
  explicit LineReader(std::string_view s) { start(s); }

  std::optional<Node> read() {
    Node out;
    const char c = peek();
    if ((c != '{' && c != '[') || !value(0, out) || !at_line_end()) return std::nullopt;
    return out;
  }

 private:
  bool value(std::size_t depth, Node& out) {
    const char c = peek();
    if (c != '{' && c != '[') return node_scalar(out, nullptr);
    if (depth + 1 >= kMaxDepth) return false;
    return c == '{' ? mapping(depth + 1, out) : sequence(depth + 1, out);
  }

  // `{ key: value, ... }` at s_[i_].
  bool mapping(std::size_t depth, Node& out) {
    ++i_;
    skip_spaces();
    out = Node::mapping();
    if (peek() == '}') {
      ++i_;
      return true;
    }
    auto& entries = out.entries();
    for (;;) {
      Node key;
      bool plain = false;
      if (!node_scalar(key, &plain) || (plain && key.text() == "<<")) return false;  // merge keys: the tree reader
      if (entries.size() == kMaxKeys) return false;
      // Keys are compared by their text, so `a` and `'a'` count as the same key. The scan is
      // quadratic in the number of keys, which kMaxKeys bounds.
      for (const auto& [other, unused] : entries) {
        if (other.text() == key.text()) return false;  // the tree reader's error
      }
      if (!key_colon()) return false;
      Node item;
      if (!value(depth, item)) return false;
      entries.emplace_back(std::move(key), std::move(item));
      bool closed = false;
      if (!next_item('}', closed)) return false;
      if (closed) return true;
    }
  }

  // `[ item, ... ]` at s_[i_].
  bool sequence(std::size_t depth, Node& out) {
    ++i_;
    skip_spaces();
    std::vector<Node> items;
    for (bool first = true;; first = false) {
      // Only the first round may meet the closing bracket: next_item() refuses `[a,]`, so later
      // rounds start at an item.
      if (first && peek() == ']') {
        ++i_;
        break;
      }
      Node item;
      if (!value(depth, item)) return false;
      items.push_back(std::move(item));
      bool closed = false;
      if (!next_item(']', closed)) return false;
      if (closed) break;
    }
    out = Node::sequence(std::move(items));
    return true;
  }

  // A scalar as the tree reader makes it: a plain one resolved, a quoted one a text; `plain` says which.
  bool node_scalar(Node& out, bool* plain) {
    // A fresh Scalar each time, as scalar() sets its flags but does not clear them. The quotes
    // decide the type: `'1'` stays a text, while `1` goes through resolve_plain().
    Scalar read;
    if (!scalar(read)) return false;
    std::string text;
    text_of(read, text);
    out = read.plain ? resolve_plain(std::move(text)) : Node::string(std::move(text));
    if (plain != nullptr) *plain = read.plain;
    return true;
  }
};

}  // namespace

void FlowScanner::text_of(const Scalar& scalar, std::string& out) {
  out.assign(scalar.raw);
  if (!scalar.doubled_quotes) return;
  // Shrinks the copy in place, with w at or behind r. For a''b the quote at 1 is kept and the one
  // at 2 skipped, b moves from 3 to 2, and the length becomes 3.
  std::size_t w = 0;
  for (std::size_t r = 0; r < out.size(); ++r, ++w) {
    out[w] = out[r];
    if (out[r] == '\'') ++r;  // the second of the pair
  }
  out.resize(w);
}

bool FlowScanner::next_item(char close, bool& closed) {
  skip_spaces();
  closed = peek() == close;
  if (closed) {
    ++i_;
    return true;
  }
  if (peek() != ',') return false;  // also `[a: b]`, a pair inside a list
  ++i_;
  skip_spaces();
  return peek() != close;
}

bool FlowScanner::key_colon() {
  skip_spaces();
  // `"a":1` gives up here. Unquoted, `a:1` has already been taken whole as one scalar, so no colon
  // is left to find.
  if (peek() != ':' || peek_at(i_ + 1) != ' ') return false;
  i_ += 2;
  skip_spaces();
  return true;
}

bool FlowScanner::may_start_plain() const {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  const char c = peek();
  if (c == '\0' || c == ' ') return false;
  if (kIndicators.find(c) == std::string_view::npos) return true;
  const char next = peek_at(i_ + 1);
  return c == '-' && next != '\0' && next != ' ' && std::string_view(",[]{}").find(next) == std::string_view::npos;
}

bool FlowScanner::scalar(Scalar& out) {
  const char c = peek();
  if (c == '\'') {
    for (std::size_t j = i_ + 1;;) {
      const auto q = s_.find('\'', j);
      if (q == std::string_view::npos) return false;  // runs on past the line
      // Two quotes in a row stand for one, so the search goes on behind the pair. An empty '' is
      // not taken for a pair, because the search starts after the opening quote.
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
    // In `"a\"b"` the quote found is the escaped one, but the text before it then ends in a
    // backslash and is refused here, so the wrong end is not used.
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
    if (ch == '#' && s_[j - 1] == ' ') return false;  // a comment inside the collection
  }
  // may_start_plain() ruled out a leading space, so stepping back stops at the first character at
  // the latest. raw loses the trailing spaces, while the cursor still moves past them to j.
  std::size_t last = j;
  while (s_[last - 1] == ' ') --last;
  out.raw = s_.substr(i_, last - i_);
  out.plain = true;
  i_ = j;
  return true;
}

bool plain_line_characters(std::string_view text) {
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
    // Checked before the loop reads the following bytes, so a character cut off by the end of the
    // text is refused.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < least) return false;  // an overlong form
    // The gap between 0xD7FF and 0xE000 keeps out surrogates, such as the bytes ED A0 80.
    const bool printable = cp == 0x85 || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                           (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!printable) return false;
    if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    p += length;
  }
  return true;
}

bool is_plain_key_line(std::string_view line) {
  if (line.empty() || !((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z') || line[0] == '_')) {
    return false;
  }
  std::size_t i = 1;
  while (i < line.size() && is_key_character(line[i])) ++i;
  return i < line.size() && line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ');
}

std::optional<Node> read_flow_line(std::string_view text) {
  // This has to come first: with NUL refused here, a '\0' from peek() can only mean the end of the
  // text.
  if (!plain_line_characters(text)) return std::nullopt;
  return LineReader(text).read();
}

}  // namespace tv::yaml
