#include "app/reply_text.h"

#include <algorithm>
#include <charconv>

namespace tv::app {

namespace {

// Printable ASCII but the quote and the backslash: written as it is.
bool plain(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
  });
}

void write_text(const std::string& text, std::string& out) {
  if (!plain(text)) {
    out += ReplyJson(text).dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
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
    default:  // floating-point numbers, binary values: the library's own form
      out += value.dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string reply_text(const ReplyJson& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace tv::app
