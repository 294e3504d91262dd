#include "app/reply_text.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "utils/utf8.h"

namespace tv::app {

namespace {

// The binary value's mark that its bytes are JSON text ("J").
constexpr std::uint8_t kJsonText = 0x4A;

// Printable ASCII but the quote and the backslash: written as it is.
bool plain(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
  });
}

std::string library_text(const ReplyJson& value) {
  return value.dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
}

// The library's compact form byte for byte, without its per-character pass over plain texts, which took the most
// of the time of a reply of tens of thousands of records.
void write_text(const std::string& text, std::string& out) {
  if (!plain(text)) {
    out += library_text(ReplyJson(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

template <class Number>
void write_integer(Number number, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void write(const ReplyJson& value, std::string& out) {
  switch (value.type()) {
    case ReplyJson::value_t::null:
      out += "null";
      return;
    case ReplyJson::value_t::boolean:
      out += value.get_ref<const ReplyJson::boolean_t&>() ? "true" : "false";
      return;
    case ReplyJson::value_t::number_integer:
      return write_integer(value.get_ref<const ReplyJson::number_integer_t&>(), out);
    case ReplyJson::value_t::number_unsigned:
      return write_integer(value.get_ref<const ReplyJson::number_unsigned_t&>(), out);
    case ReplyJson::value_t::string:
      return write_text(value.get_ref<const ReplyJson::string_t&>(), out);
    case ReplyJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const ReplyJson::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write(item, out);
      }
      out += ']';
      return;
    }
    case ReplyJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const ReplyJson::object_t&>()) {
        if (!first) out += ',';
        first = false;
        write_text(key, out);
        out += ':';
        write(item, out);
      }
      out += '}';
      return;
    }
    case ReplyJson::value_t::binary:
      if (is_json_text(value)) {
        const auto& bytes = value.get_binary();
        out.append(bytes.begin(), bytes.end());
        return;
      }
      out += library_text(value);
      return;
    default:  // floating-point numbers: the library's own form
      out += library_text(value);
      return;
  }
}

// A text that goes between quotes as it is: valid UTF-8 with nothing to escape.
bool plain_utf8(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return utf8::is_valid(value);
}

}  // namespace

ReplyWriter& ReplyWriter::text(std::string_view value) {
  if (plain_utf8(value)) return raw("\"").raw(value).raw("\"");
  return raw(library_text(ReplyJson(std::string(value))));
}

ReplyWriter& ReplyWriter::text_part(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case '\b': raw("\\b"); break;
      case '\f': raw("\\f"); break;
      case '\n': raw("\\n"); break;
      case '\r': raw("\\r"); break;
      case '\t': raw("\\t"); break;
      default:
        if (byte < 0x20) {
          const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          raw(std::string_view(escaped, sizeof escaped));
        } else {
          out_.push_back(byte);
        }
    }
  }
  return *this;
}

std::string_view json_text_view(const ReplyJson& value) {
  if (!is_json_text(value)) return {};
  const auto& bytes = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ReplyJson json_text_value(std::vector<std::uint8_t> text) { return ReplyJson::binary(std::move(text), kJsonText); }

bool is_json_text(const ReplyJson& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kJsonText;
}

std::string json_text_of(const ReplyJson& value) {
  std::string out;
  write(value, out);
  return out;
}

std::string json_text_of(ReplyJson&& value) {
  std::string text = json_text_of(std::as_const(value));
  value = nullptr;  // a large value goes as soon as its text is made
  return text;
}

}  // namespace tv::app
