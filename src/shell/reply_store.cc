#include "shell/reply_store.h"

#include <algorithm>

namespace tv::shell {

void ReplyStore::keep(std::string id, std::string text) {
  // A page that never fetches (it was reloaded meanwhile) must not make the store grow.
  while (!replies_.empty() && replies_.size() >= limit_) replies_.pop_front();
  replies_.emplace_back(std::move(id), std::move(text));
}

std::optional<std::string> ReplyStore::take(std::string_view id) {
  const auto it = std::find_if(replies_.begin(), replies_.end(), [id](const auto& kept) { return kept.first == id; });
  if (it == replies_.end()) return std::nullopt;
  std::string text = std::move(it->second);
  replies_.erase(it);
  return text;
}

}  // namespace tv::shell
