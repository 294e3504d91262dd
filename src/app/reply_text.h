// Replies made as JSON text from the start (a large list written straight as text, never as a tree beside its
// text), and the one way every host turns a reply's value into the text it sends.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"

namespace tv::app {

// Carries `text`, which must be exactly one JSON value, as a reply's value.
ReplyJson json_text_value(std::vector<std::uint8_t> text);

// Whether `value` came from json_text_value.
bool is_json_text(const ReplyJson& value);
// The text a json_text_value carries, as it is (no copy); empty for any other value.
std::string_view json_text_view(const ReplyJson& value);

// The JSON text of a reply's value: a json_text_value's text as it is (at any depth), any other value as the
// library's compact form byte for byte (bytes that are not UTF-8 replaced).
std::string json_text_of(ReplyJson&& value);
std::string json_text_of(const ReplyJson& value);

// A reply written straight as the JSON text a tree of it would dump to (compact, UTF-8 as it is): a tree of tens of
// thousands of small records costs several times their text, and would stand beside it.
class ReplyWriter {
 public:
  explicit ReplyWriter(std::size_t reserve) { out_.reserve(reserve); }

  ReplyWriter& raw(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
  }
  template <class Integer>
  ReplyWriter& number(Integer value) {
    char digits[24];
    return raw(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr));
  }
  ReplyWriter& text(std::string_view value);
  // Part of a text's inside, escaped as `text` escapes it: a long text is written piece by piece between the
  // quotes the caller writes. The pieces must be whole UTF-8.
  ReplyWriter& text_part(std::string_view value);
  // `"key":` after the separator a member needs.
  ReplyWriter& key(std::string_view name, bool first) { return raw(first ? "\"" : ",\"").raw(name).raw("\":"); }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace tv::app
