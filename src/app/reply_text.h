// Replies made as JSON text from the start (a large list written straight as text, never as a tree beside its
// text), and the one way every host turns a reply's value into the text it sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace tv::app {

// Carries `text`, which must be exactly one JSON value, as a reply's value.
ReplyJson json_text_value(std::vector<std::uint8_t> text);

// Whether `value` came from json_text_value.
bool is_json_text(const ReplyJson& value);

// The JSON text of a reply's value: a json_text_value's text as it is (at any depth), any other value as the
// library's compact form byte for byte (bytes that are not UTF-8 replaced).
std::string json_text_of(ReplyJson&& value);
std::string json_text_of(const ReplyJson& value);

}  // namespace tv::app
