/*
 * Reads JSON text piece by piece: a caller peeks at the kind of the next value, takes a scalar or
 * string, or walks a container with its begin, next and end calls. The const scan functions check
 * one token and return the index just past it; the calling method moves index_ there only on
 * success. Two pieces of state link the calls: frames_ has one entry per open container, and
 * colon_pending_ says that a key was read whose colon is still to come. The next and end calls use
 * the top of frames_ unchecked, so a successful begin must come first.
 */
#include "utils/json_reader.h"

#include <charconv>
#include <cstdint>

namespace tv::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit, which read_hex turns into an "invalid escape"
// error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; the caller in scan_string has ruled
// those out. For example, 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n;
  std::uint32_t min;
  // The lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values
  // past 0x10FFFF, so they match no range here.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four.
  std::uint32_t cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The lead byte alone does not settle validity: E0 80 80 has the right shape but decodes to 0,
  // below the three-byte minimum of 0x800. Encoded surrogates are refused here too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

Failure<std::string> TextSource::error_at(std::size_t index, std::string_view message) const {
  if (index > text_.size()) index = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fail(std::string(message) + " at line " + std::to_string(line) + " column " +
              std::to_string(index - line_start));
}

std::string TextSource::placed(std::string message) { return std::move(error_at(index_, message).error); }

void TextSource::skip_whitespace() {
  while (!at_end() && (current() == ' ' || current() == '\n' || current() == '\t' || current() == '\r')) ++index_;
}

// Clearing the flag lets peek be followed by a take call on the same value without a second colon
// being demanded.
Status TextSource::consume_colon() {
  if (!colon_pending_) return {};
  skip_whitespace();
  if (at_end()) return error_at(index_ + 1, "EOF while parsing an object");
  if (current() != ':') return error_at(index_ + 1, "expected `:`");
  ++index_;
  colon_pending_ = false;
  return {};
}

// Leaves the value itself unread but does move past a pending colon and whitespace, so on success
// index_ stands on the value's first character; take_scalar and enter rely on that. Words are
// judged by their first letter alone: "nux" peeks as Null and fails only when taken.
Result<Kind> TextSource::peek() {
  auto colon = consume_colon();
  if (!colon) return fail(std::move(colon).error());
  skip_whitespace();
  if (at_end()) return error_at(index_ + 1, "EOF while parsing a value");
  switch (current()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (current() == '-' || is_digit(current())) {
        // Integer or Float can't be told from the first character, so the whole number is scanned
        // here and again when it is taken.
        Scalar number;
        auto end = scan_number(index_, number);
        if (!end) return fail(std::move(end).error());
        return number.kind;
      }
      return error_at(index_ + 1, "expected value");
  }
}

// An array or object here falls through to scan_number and fails with "invalid number".
Result<Scalar> TextSource::take_scalar() {
  auto kind = peek();
  if (!kind) return fail(std::move(kind).error());
  Scalar out;
  auto end = scan_scalar(index_, out);
  if (!end) return fail(std::move(end).error());
  index_ = *end;
  return out;
}

// False means that no string comes next, with nothing but the colon and whitespace consumed, so
// the caller can go on with another call for the same value. The end of the text also gives false;
// a following peek reports it as an error.
Result<bool> TextSource::take_string(std::string& out) {
  auto colon = consume_colon();
  if (!colon) return fail(std::move(colon).error());
  skip_whitespace();
  if (at_end() || current() != '"') return false;
  auto end = scan_string(index_, out);
  if (!end) return fail(std::move(end).error());
  index_ = *end;
  return true;
}

Result<std::size_t> TextSource::scan_scalar(std::size_t from, Scalar& out) const {
  switch (text_[from]) {
    case 'n': out.kind = Kind::Null; return scan_word(from, "null");
    case 't': out.kind = Kind::Bool, out.boolean = true; return scan_word(from, "true");
    case 'f': out.kind = Kind::Bool, out.boolean = false; return scan_word(from, "false");
    case '"': out.kind = Kind::String; return scan_string(from, out.text);
    default: return scan_number(from, out);
  }
}

Result<std::size_t> TextSource::scan_word(std::size_t from, std::string_view word) const {
  // The caller has already matched the first letter. What follows the word is not checked: for
  // "nullx" the x is left for the next call to refuse.
  std::size_t i = from + 1;
  for (std::size_t k = 1; k < word.size(); ++k, ++i) {
    if (i >= text_.size()) return error_at(i, "EOF while parsing a value");
    if (text_[i] != word[k]) return error_at(i + 1, "expected ident");
  }
  return i;
}

Result<std::size_t> TextSource::scan_number(std::size_t from, Scalar& out) const {
  std::size_t i = from;
  const bool negative = text_[i] == '-';
  if (negative) ++i;
  if (i >= text_.size()) return error_at(i, "EOF while parsing a value");
  // A zero may not be followed by another digit: "0" and "0.5" pass, "01" fails.
  if (text_[i] == '0') {
    ++i;
    if (i < text_.size() && is_digit(text_[i])) return error_at(i + 1, "invalid number");
  } else if (is_digit(text_[i])) {
    while (i < text_.size() && is_digit(text_[i])) ++i;
  } else {
    return error_at(i + 1, "invalid number");
  }
  const std::size_t integer_end = i;
  bool is_float = false;
  // At least one digit is required after the point and after the exponent mark, so "1." and "1e+"
  // fail.
  auto digits_after = [&](std::size_t& at) -> Status {
    if (at >= text_.size()) return error_at(at, "EOF while parsing a value");
    if (!is_digit(text_[at])) return error_at(at + 1, "invalid number");
    while (at < text_.size() && is_digit(text_[at])) ++at;
    return {};
  };
  if (i < text_.size() && text_[i] == '.') {
    is_float = true;
    ++i;
    auto status = digits_after(i);
    if (!status) return fail(std::move(status).error());
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    auto status = digits_after(i);
    if (!status) return fail(std::move(status).error());
  }
  if (!is_float) {
    // The sign is skipped because from_chars takes no minus for an unsigned type; it is kept apart
    // in `negative`.
    const char* first = text_.data() + from + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(first, text_.data() + integer_end, magnitude);
    // Integers keep their exact value from -9223372036854775808 to 18446744073709551615. One step
    // outside either end falls through to the double conversion below and becomes a Float.
    const bool fits = ec == std::errc() && (!negative || magnitude <= (std::uint64_t(1) << 63));
    if (fits) {
      out.kind = Kind::Integer;
      out.negative = negative;
      out.magnitude = magnitude;
      return i;
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(text_.data() + from, text_.data() + i, value);
  // from_chars reports too large and too small alike and leaves `value` unset by the text, so the
  // exponent's sign decides: 1e-400 becomes 0.0 and -1e-400 becomes -0.0, while 1e400 is an error.
  if (ec == std::errc::result_out_of_range) {
    const std::string_view number = text_.substr(from, i - from);
    const auto e = number.find_first_of("eE");
    const bool underflow = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    if (!underflow) return error_at(i, "number out of range");
    value = negative ? -0.0 : 0.0;
  }
  out.kind = Kind::Float;
  out.number = value;
  return i;
}

// `from` is the opening quote and the result is the index after the closing one. `out` is cleared
// first and filled along the way, so after a failure it may hold part of the string.
Result<std::size_t> TextSource::scan_string(std::size_t from, std::string& out) const {
  std::size_t i = from + 1;
  out.clear();
  // Moves the shared index i past four hex digits, so the code after it continues right behind the
  // escape.
  auto read_hex = [&](std::uint32_t& unit) -> Status {
    unit = 0;
    for (int k = 0; k < 4; ++k, ++i) {
      if (i >= text_.size()) return error_at(i, "EOF while parsing a string");
      const int h = hex_value(text_[i]);
      if (h < 0) return error_at(i + 1, "invalid escape");
      unit = unit * 16 + static_cast<std::uint32_t>(h);
    }
    return {};
  };
  for (;;) {
    if (i >= text_.size()) return error_at(i, "EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return error_at(i + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const std::size_t n = utf8_length(text_, i);
      if (n == 0) return error_at(i + 1, "invalid unicode code point");
      out.append(text_.substr(i, n));
      i += n;
      continue;
    }
    if (c != '\\') {
      // A run of plain characters is taken at once.
      std::size_t end = i + 1;
      while (end < text_.size()) {
        const auto next = static_cast<unsigned char>(text_[end]);
        if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80) break;
        ++end;
      }
      out.append(text_.data() + i, end - i);
      i = end;
      continue;
    }
    ++i;
    if (i >= text_.size()) return error_at(i, "EOF while parsing a string");
    // i is now past the escape letter, which is why the errors below pass i without adding one.
    const char e = text_[i++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t unit;
        auto status = read_hex(unit);
        if (!status) return fail(std::move(status).error());
        if (unit >= 0xDC00 && unit <= 0xDFFF) return error_at(i, "lone leading surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (i + 1 >= text_.size() || text_[i] != '\\' || text_[i + 1] != 'u') {
            return error_at(i, "unexpected end of hex escape");
          }
          i += 2;
          std::uint32_t low;
          status = read_hex(low);
          if (!status) return fail(std::move(status).error());
          if (low < 0xDC00 || low > 0xDFFF) return error_at(i, "lone leading surrogate in hex escape");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        break;
      }
      default: return error_at(i, "invalid escape");
    }
  }
}

// The frame is pushed only once the bracket is consumed, so a failed begin call needs no matching
// end call. With kMaxDepth containers open, another is refused before anything is read.
Status TextSource::enter(char open) {
  if (static_cast<int>(frames_.size()) >= kMaxDepth) return error_at(index_ + 1, "recursion limit exceeded");
  auto kind = peek();
  if (!kind) return fail(std::move(kind).error());
  if (current() != open) return error_at(index_ + 1, "expected value");
  ++index_;
  frames_.push_back(Frame{});
  return {};
}

Status TextSource::begin_object() { return enter('{'); }
Status TextSource::begin_array() { return enter('['); }

// False leaves the closing brace in place for end_object. After true, the value must be taken
// before the next call, which expects a comma or the brace.
Result<bool> TextSource::next_key(std::string& key) {
  Frame& frame = frames_.back();
  skip_whitespace();
  if (at_end()) return error_at(index_ + 1, "EOF while parsing an object");
  if (current() == '}') return false;
  if (!frame.first) {
    if (current() != ',') return error_at(index_ + 1, "expected `,` or `}`");
    ++index_;
    skip_whitespace();
    if (at_end()) return error_at(index_ + 1, "EOF while parsing a value");
    if (current() == '}') return error_at(index_ + 1, "trailing comma");
  }
  if (current() != '"') return error_at(index_ + 1, "key must be a string");
  auto end = scan_string(index_, key);
  if (!end) return fail(std::move(end).error());
  index_ = *end;
  frame.first = false;
  // The colon is not read here; the next peek or take call consumes it and reports it if missing.
  colon_pending_ = true;
  return true;
}

Status TextSource::end_object() {
  skip_whitespace();
  if (at_end()) return error_at(index_ + 1, "EOF while parsing an object");
  if (current() != '}') return error_at(index_ + 1, "trailing characters");
  ++index_;
  frames_.pop_back();
  return {};
}

// Consumes the separating comma but not the element, which the caller must take before asking
// again. For "[1," it returns true, and the value call that follows reports the end of the text.
Result<bool> TextSource::next_element() {
  Frame& frame = frames_.back();
  skip_whitespace();
  if (at_end()) return error_at(index_ + 1, "EOF while parsing a list");
  if (current() == ']') return false;
  if (!frame.first) {
    if (current() != ',') return error_at(index_ + 1, "expected `,` or `]`");
    ++index_;
    skip_whitespace();
    if (!at_end() && current() == ']') return error_at(index_ + 1, "trailing comma");
  }
  frame.first = false;
  return true;
}

Status TextSource::end_array(std::size_t /*taken*/) {
  skip_whitespace();
  if (at_end()) return error_at(index_ + 1, "EOF while parsing a list");
  // Reached when a caller stops before next_element has returned false. After taking one element
  // of "[1,2]" the error is "trailing characters" at column 4, while "[1,]" gives "trailing
  // comma".
  if (current() == ',') {
    ++index_;
    skip_whitespace();
    if (!at_end() && current() == ']') return error_at(index_ + 1, "trailing comma");
    return error_at(index_ + 1, "trailing characters");
  }
  if (current() != ']') return error_at(index_ + 1, "trailing characters");
  ++index_;
  frames_.pop_back();
  return {};
}

// The value is read in full and dropped, so an error inside a skipped value still reaches the
// caller.
Status TextSource::skip() {
  auto value = take_json(*this);
  if (!value) return fail(std::move(value).error());
  return {};
}

// To be called after the outermost value: only whitespace may remain, so "1 2" fails at column 3.
Status TextSource::finish() {
  skip_whitespace();
  if (!at_end()) return error_at(index_ + 1, "trailing characters");
  return {};
}

Result<Json, std::string> parse(std::string_view text) { return read_text<Json>(text); }

}  // namespace tv::json
