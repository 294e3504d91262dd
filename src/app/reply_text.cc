#include "app/reply_text.h"

#include <utility>

namespace tv::app {

namespace {

// The binary value's mark that its bytes are JSON text ("J").
constexpr std::uint8_t kJsonText = 0x4A;

}  // namespace

ReplyJson json_text_value(std::vector<std::uint8_t> text) { return ReplyJson::binary(std::move(text), kJsonText); }

bool is_json_text(const ReplyJson& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kJsonText;
}

std::string json_text_of(const ReplyJson& value) {
  if (is_json_text(value)) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
}

std::string json_text_of(ReplyJson&& value) {
  std::string text = json_text_of(std::as_const(value));
  value = nullptr;  // a large value goes as soon as its text is made
  return text;
}

}  // namespace tv::app
