#include "utils/yaml_emitter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tv::yaml {
namespace {

constexpr std::size_t kMaxImplicitKey = 1024;

bool is_dec(char c) { return c >= '0' && c <= '9'; }

bool is_word_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// Forms that YAML 1.1 readers take as something else than a string, beyond what resolve_plain knows.
bool yaml11_non_string(std::string_view s) {
  if (is_word_of(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off", "Off",
                     "OFF", "<<", "="})) {
    return true;
  }
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty() || !(is_dec(body[0]) || body[0] == '.')) return false;
  // Digits with underscores, colons (base 60) and dots; binary; hex and octal with underscores; dates
  // (yyyy-m-d and every longer form).
  if (body.size() >= 6 && is_dec(body[0]) && is_dec(body[1]) && is_dec(body[2]) && is_dec(body[3]) &&
      body[4] == '-' && is_dec(body[5])) {
    return true;
  }
  if (body.size() > 2 && body[0] == '0' && body[1] == 'b') return true;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o')) {
    const bool hex = body[1] == 'x';
    return std::all_of(body.begin() + 2, body.end(), [hex](char c) {
      const bool digit = is_dec(c) && (hex || c <= '7');
      const bool letter = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
      return c == '_' || digit || letter;
    });
  }
  bool seen_dot = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_dec(c) || c == '_' || c == ':') continue;
    if (c == '.' && !seen_dot) {
      seen_dot = true;
      continue;
    }
    if ((c == 'e' || c == 'E') && seen_dot) return true;  // 1_0.5e3 and the like
    return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when malformed.
std::size_t utf8_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  const std::uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Characters that no single-line quoted or plain form may hold as they are.
bool needs_escape(std::uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

struct Shape {
  bool printable = true;   // no character needs an escape (tab and line feed aside)
  bool has_tab = false;
  bool has_newline = false;
};

Shape shape_of(std::string_view s) {
  Shape shape;
  for (std::size_t i = 0; i < s.size();) {
    // Most characters are printable ASCII: taken without decoding.
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = utf8_at(s, i, cp);
    if (n == 0) {
      shape.printable = false;
      ++i;
      continue;
    }
    if (cp == '\n') {
      shape.has_newline = true;
    } else if (cp == '\t') {
      shape.has_tab = true;
    } else if (needs_escape(cp)) {
      shape.printable = false;
    }
    i += n;
  }
  return shape;
}

// Syntax alone: may `s` stand as a plain scalar in block context?
bool plain_syntax_ok(std::string_view s, const Shape& shape) {
  if (s.empty() || !shape.printable || shape.has_tab || shape.has_newline) return false;
  const char first = s.front();
  if (first == ' ' || s.back() == ' ') return false;
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(first) != std::string_view::npos) return false;
  if (first == '-' && (s.size() == 1 || s[1] == ' ')) return false;
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
  for (auto i = s.find(':'); i != std::string_view::npos; i = s.find(':', i + 1)) {
    if (i + 1 == s.size() || s[i + 1] == ' ') return false;
  }
  for (auto i = s.find('#', 1); i != std::string_view::npos; i = s.find('#', i + 1)) {
    if (s[i - 1] == ' ') return false;
  }
  return true;
}

// Whether `s` may read as something else than a string in some reader: such texts start with one of these.
bool may_read_as_other(std::string_view s) {
  return s.empty() || is_dec(s[0]) || std::string_view("~nNtTfF+-.yYoO<=").find(s[0]) != std::string_view::npos;
}

bool reads_as_other(std::string_view s) {
  if (!may_read_as_other(s)) return false;
  return resolve_plain(std::string(s)).kind() != NodeKind::String || yaml11_non_string(s);
}

void append_single_quoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

void append_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8_at(s, i, cp);
    char buf[12];
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (needs_escape(cp)) {
          std::snprintf(buf, sizeof buf, cp <= 0xFF ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
}

// A literal block keeps line breaks readable; it must hold at least one line with text, and no line of
// blanks only (those would lose their spaces).
bool literal_ok(std::string_view s, const Shape& shape) {
  if (!shape.printable || !shape.has_newline) return false;
  bool any_text = false;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view line = s.substr(start, end - start);
    if (!line.empty()) {
      if (line.find_first_not_of(" \t") == std::string_view::npos) return false;
      any_text = true;
    }
    start = end + 1;
  }
  return any_text;
}

std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string text(buffer, end);
  if (text.find_first_of(".") == std::string::npos) {
    const auto e = text.find('e');
    text.insert(e == std::string::npos ? text.size() : e, ".0");
  }
  return text;
}

void append_tag(std::string& out, const std::string& tag) {
  if (tag[0] == '!') {
    out += tag;
  } else {
    out += "!<";
    out += tag;
    out += '>';
  }
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // The one entry of a top-level mapping, as mapping() writes it at the margin.
  void top_entry(const Node& key, const Node& value) {
    if (!simple_key(key)) {
      out_ += "? ";
      item(key, 0);
      out_ += ':';
    }
    after_key(value, 0);
  }

  // The one item of a top-level list, as sequence() writes it at the margin.
  void top_item(const Node& value) {
    out_ += "- ";
    item(value, 0);
  }

  void document(const Node& n) {
    if (is_block(n)) {
      if (!n.tag().empty()) {
        append_tag(out_, n.tag());
        out_ += '\n';
      }
      block(n, 0, false);
    } else {
      inline_value(n, 2);
    }
  }

 private:
  static bool is_block(const Node& n) {
    return (n.is_mapping() && !n.entries().empty()) || (n.is_sequence() && !n.items().empty());
  }

  void indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

  void block(const Node& n, int at, bool first_inline) {
    if (n.is_mapping()) {
      mapping(n, at, first_inline);
    } else {
      sequence(n, at, first_inline);
    }
  }

  void mapping(const Node& n, int at, bool first_inline) {
    bool first = true;
    for (const auto& [key, value] : n.entries()) {
      if (!(first && first_inline)) indent(at);
      first = false;
      if (!simple_key(key)) {
        out_ += "? ";
        item(key, at);
        indent(at);
        out_ += ':';
      }
      after_key(value, at);
    }
  }

  void sequence(const Node& n, int at, bool first_inline) {
    bool first = true;
    for (const auto& value : n.items()) {
      if (!(first && first_inline)) indent(at);
      first = false;
      out_ += "- ";
      item(value, at);
    }
  }

  // Cursor just after "key:" (or an explicit key's ":").
  void after_key(const Node& value, int at) {
    if (!is_block(value)) {
      out_ += ' ';
      inline_value(value, at + 2);
      return;
    }
    if (!value.tag().empty()) {
      out_ += ' ';
      append_tag(out_, value.tag());
      out_ += '\n';
      block(value, at + 2, false);
      return;
    }
    out_ += '\n';
    // Lists sit at their key's indentation; mappings one level in.
    block(value, value.is_sequence() ? at : at + 2, false);
  }

  // Cursor just after "- " or "? ".
  void item(const Node& value, int at) {
    if (!is_block(value)) {
      inline_value(value, at + 2);
      return;
    }
    if (!value.tag().empty()) {
      append_tag(out_, value.tag());
      out_ += '\n';
      block(value, at + 2, false);
      return;
    }
    block(value, at + 2, true);
  }

  // Writes "key:" for a scalar key that fits on one line; false for keys that need the "? " form.
  bool simple_key(const Node& key) {
    if (!key.is_scalar()) return false;
    const std::size_t mark = out_.size();
    if (!key.tag().empty()) {
      append_tag(out_, key.tag());
      out_ += ' ';
    }
    (void)scalar(key, 0, true);
    if (out_.size() - mark > kMaxImplicitKey) {
      out_.resize(mark);
      return false;
    }
    out_ += ':';
    return true;
  }

  // A scalar or an empty collection, then the line feed (a literal block writes its lines at `content`).
  void inline_value(const Node& n, int content) {
    if (!n.tag().empty()) {
      append_tag(out_, n.tag());
      out_ += ' ';
    }
    if (n.is_mapping()) {
      out_ += "{}";
    } else if (n.is_sequence()) {
      out_ += "[]";
    } else if (scalar(n, content, false)) {
      return;  // a literal block ends its own lines
    }
    out_ += '\n';
  }

  // Writes a scalar; true when it wrote a literal block (only outside keys), which ends with a line feed.
  bool scalar(const Node& n, int content, bool as_key) {
    const bool plain_original = n.style() == ScalarStyle::Plain && !n.text().empty();
    switch (n.kind()) {
      case NodeKind::Null: out_ += plain_original ? n.text() : "null"; return false;
      case NodeKind::Bool: out_ += plain_original ? n.text() : (n.as_bool() ? "true" : "false"); return false;
      case NodeKind::Int:
        if (plain_original) {
          out_ += n.text();
        } else {
          if (n.negative()) out_ += '-';
          out_ += std::to_string(n.magnitude());
        }
        return false;
      case NodeKind::Float: out_ += plain_original ? n.text() : float_text(n.as_double()); return false;
      default: return string(n.text(), n.style() == ScalarStyle::Plain, content, as_key);
    }
  }

  bool string(std::string_view s, bool was_plain, int content, bool as_key) {
    const Shape shape = shape_of(s);
    if (plain_syntax_ok(s, shape) && (was_plain || !reads_as_other(s))) {
      out_ += s;
      return false;
    }
    if (!as_key && literal_ok(s, shape)) {
      literal(s, content);
      return true;
    }
    if (shape.printable && !shape.has_newline) {
      append_single_quoted(out_, s);
    } else {
      append_double_quoted(out_, s);
    }
    return false;
  }

  void literal(std::string_view s, int content) {
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    const std::string_view body = s.substr(0, s.size() - trailing);
    out_ += '|';
    const std::size_t first_text = body.find_first_not_of('\n');
    if (first_text != std::string_view::npos && body[first_text] == ' ') out_ += '2';
    out_ += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    out_ += '\n';
    std::size_t start = 0;
    while (start <= body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      if (end > start) {
        indent(content);
        out_.append(body.substr(start, end - start));
      }
      out_ += '\n';
      start = end + 1;
    }
    if (trailing > 1) out_.append(trailing - 1, '\n');
  }

  std::string& out_;
};

}  // namespace

bool plain_reads_back(std::string_view text) {
  return plain_syntax_ok(text, shape_of(text)) && !reads_as_other(text);
}

void emit_to(std::string& out, const Node& node) {
  Writer writer(out);
  writer.document(node);
}

std::string emit(const Node& node) {
  std::string out;
  emit_to(out, node);
  return out;
}

void emit_entry_to(std::string& out, Node key, Node value) { Writer(out).top_entry(key, value); }

void emit_item_to(std::string& out, Node item) { Writer(out).top_item(item); }

}  // namespace tv::yaml
