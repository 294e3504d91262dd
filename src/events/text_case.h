// Locale-independent Unicode text helpers the node and connection views need: full case mapping and the
// split of a name into alphanumeric words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::events {

// Full Unicode case mapping (ß → SS); ASCII text takes a fast path. Invalid UTF-8 is mapped byte-wise as
// far as it is ASCII and kept otherwise.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Pieces between characters that are neither alphabetic (Unicode Alphabetic) nor numeric (Nd, Nl, No).
// Empty pieces between adjacent separators are kept.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace tv::events
