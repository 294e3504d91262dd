/*
 * Builds a trie of the keywords' bytes, links each state to the longest suffix that is also in the
 * trie, and then scans a text by moving from state to state. The constructor does all the
 * building; best_match only reads the result.
 */
#include "events/keyword_matcher.h"

#include <algorithm>
#include <deque>

namespace tv::events {

KeywordMatcher::KeywordMatcher(const std::vector<std::string_view>& keywords) : states_(1) {
  for (std::size_t index = 0; index < keywords.size(); ++index) {
    // An empty keyword would end at the root and match every text. Skipping it leaves the other
    // indices unchanged.
    if (keywords[index].empty()) continue;
    std::uint32_t at = 0;
    for (unsigned char byte : keywords[index]) {
      std::uint32_t next = child(at, byte);
      if (next == kNone) {
        next = static_cast<std::uint32_t>(states_.size());
        auto& moves = states_[at].next;
        // Keeps the moves sorted for child's binary search. It must precede emplace_back, which
        // may reallocate states_ and invalidate the reference.
        moves.insert(std::lower_bound(moves.begin(), moves.end(), std::make_pair(byte, 0u)), {byte, next});
        states_.emplace_back();
      }
      at = next;
    }
    states_[at].best = std::min(states_[at].best, static_cast<std::uint32_t>(index));
  }
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto next = child(0, static_cast<unsigned char>(byte));
    root_next_[byte] = next == kNone ? 0 : next;
  }
  // Breadth first, so a state's failure target is finished before the state itself.
  std::deque<std::uint32_t> queue;
  // First-level states keep fail 0; computing it through step would make them fail to themselves.
  for (const auto& [byte, next] : states_[0].next) queue.push_back(next);
  while (!queue.empty()) {
    const auto at = queue.front();
    queue.pop_front();
    for (const auto& [byte, next] : states_[at].next) {
      const auto fail = step(states_[at].fail, byte);
      states_[next].fail = fail;
      // With "abc" as 0 and "b" as 1, the state for "ab" inherits 1 from "b".
      states_[next].best = std::min(states_[next].best, states_[fail].best);
      queue.push_back(next);
    }
  }
}

std::uint32_t KeywordMatcher::child(std::uint32_t state, unsigned char byte) const {
  const auto& moves = states_[state].next;
  auto it = std::lower_bound(moves.begin(), moves.end(), std::make_pair(byte, 0u));
  return (it != moves.end() && it->first == byte) ? it->second : kNone;
}

std::uint32_t KeywordMatcher::step(std::uint32_t state, unsigned char byte) const {
  while (state != 0) {
    const auto next = child(state, byte);
    if (next != kNone) return next;
    state = states_[state].fail;
  }
  return root_next_[byte];
}

std::optional<std::size_t> KeywordMatcher::best_match(std::string_view text) const {
  std::uint32_t best = kNone;
  std::uint32_t state = 0;
  for (unsigned char byte : text) {
    state = step(state, byte);
    best = std::min(best, states_[state].best);
    if (best == 0) break;
  }
  if (best == kNone) return std::nullopt;
  return best;
}

}  // namespace tv::events
