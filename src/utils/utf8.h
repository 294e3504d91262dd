// UTF-8 checks for text that comes from outside (files, pipes, environment, file names): validation with
// positioned error texts, and lossy conversion.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::utf8 {

bool is_valid(std::string_view text);

// Fails at the first fault with "invalid utf-8 sequence of N bytes from index I" (N = length of the bad
// sequence) or "incomplete utf-8 byte sequence from index I" (the text ends inside a sequence).
Status validate(std::string_view text);

// `validate` for a text that comes in pieces: the same messages, indexes counted in the whole text.
class Validator {
 public:
  Status feed(std::string_view piece);
  // The text has ended (an unfinished sequence is the incomplete-sequence failure).
  Status finish();

 private:
  std::string carry_;       // the start of a sequence the last piece cut off
  std::size_t offset_ = 0;  // where carry_ (or the next piece) starts in the whole text
};

// The text with each invalid sequence (its longest bad prefix, or an unfinished tail) replaced by one U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tv::utf8
