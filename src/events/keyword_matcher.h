// Finds which of many keywords occurs first in priority order within a text, in one pass over the text
// (an Aho-Corasick automaton over bytes), so a name that matches nothing does not cost one search per
// keyword.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::events {

class KeywordMatcher {
 public:
  // Keyword i has priority i (lower wins). Empty keywords are ignored.
  explicit KeywordMatcher(const std::vector<std::string_view>& keywords);

  // The lowest index of a keyword that occurs in `text` as a byte substring.
  std::optional<std::size_t> best_match(std::string_view text) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct State {
    std::vector<std::pair<unsigned char, std::uint32_t>> next;  // sorted by byte
    std::uint32_t fail = 0;
    std::uint32_t best = kNone;  // lowest keyword index ending here or at a suffix state
  };

  std::uint32_t child(std::uint32_t state, unsigned char byte) const;  // kNone when absent
  std::uint32_t step(std::uint32_t state, unsigned char byte) const;

  std::vector<State> states_;
  std::uint32_t root_next_[256];  // the root's moves, looked up directly (most bytes go there)
};

}  // namespace tv::events
