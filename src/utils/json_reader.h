// The strict JSON text reader: records and values read straight from text, with the deserializer's
// messages and " at line L column C" positions (duplicate fields, integers apart from floats, depth cap).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json_value.h"

namespace tv::json {

// Nesting deeper than this fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

// A pull reader over JSON text. Positions count lines from 1 and, within a line, the bytes read so far
// (so a fault at a character names that character's 1-based column).
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  Result<Kind> peek() override;
  Result<Scalar> take_scalar() override;
  Status begin_object() override;
  Result<bool> next_key(std::string& key) override;
  Status end_object() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_array(std::size_t taken) override;
  Status skip() override;
  Result<bool> take_string(std::string& out) override;
  std::string placed(std::string message) override;

  // After the value: only whitespace may follow ("trailing characters").
  Status finish();

 private:
  struct Frame {
    bool first = true;
  };
  void skip_whitespace();
  bool at_end() const { return index_ >= text_.size(); }
  char current() const { return text_[index_]; }
  Status consume_colon();
  Status enter(char open);
  Failure<std::string> error_at(std::size_t index, std::string_view message) const;
  Result<std::size_t> scan_scalar(std::size_t from, Scalar& out) const;
  Result<std::size_t> scan_string(std::size_t from, std::string& out) const;
  Result<std::size_t> scan_number(std::size_t from, Scalar& out) const;
  Result<std::size_t> scan_word(std::size_t from, std::string_view word) const;

  std::string_view text_;
  std::size_t index_ = 0;
  std::vector<Frame> frames_;
  bool colon_pending_ = false;
};

// Reads a whole JSON text as T; the text must hold one value and nothing but whitespace after it.
// Failures read like "duplicate field `general` at line 1 column 30".
template <class T>
Result<T, std::string> read_text(std::string_view text) {
  TextSource source(text);
  T out{};
  auto status = Reader<T>::read(source, out);
  if (!status) return fail(std::move(status).error());
  status = source.finish();
  if (!status) return fail(std::move(status).error());
  return out;
}

// Parses JSON text strictly into a value (a repeated key keeps its last value).
Result<Json, std::string> parse(std::string_view text);

}  // namespace tv::json
