// Large replies to the page wait here until the page fetches each, once, over the app scheme: handing a large
// text over as a JavaScript value holds the window's main thread, and with it the page's frames, for tens of ms.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tv::shell {

// Replies at least this long go over the scheme. The scheme hands a body over in small pieces, each a step on both
// main threads: for the few hundred kB of a delay report of 10,000 nodes, the plain string costs the page less.
inline constexpr std::size_t kFetchedReplyBytes = 1024 * 1024;
// The path under which the page fetches a kept reply, followed by its id.
inline constexpr std::string_view kReplyPath = "/.reply/";
// What the page receives in place of a kept reply, followed by its id: no JSON text starts with "#".
inline constexpr std::string_view kReplyMarker = "#reply:";

class ReplyStore {
 public:
  explicit ReplyStore(std::size_t limit = 64) : limit_(limit) {}

  // Keeps `text` under `id`, which the caller makes unguessable; beyond the limit the oldest reply goes.
  void keep(std::string id, std::string text);
  // The reply under `id`, handed out once.
  std::optional<std::string> take(std::string_view id);
  void clear() { replies_.clear(); }
  std::size_t size() const { return replies_.size(); }

 private:
  std::size_t limit_;
  std::deque<std::pair<std::string, std::string>> replies_;
};

}  // namespace tv::shell
