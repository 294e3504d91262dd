// A reply the page already holds does not cross again: the page names the tag of the reply it holds for a call,
// and an answer with the same tag goes back as a short mark (a list of 100,000 nodes reloaded each minute).
#pragma once

#include <string>
#include <string_view>

namespace tv::shell {

// A tagged answer starts with this, the tag and a ";"; no JSON text starts with "#".
inline constexpr std::string_view kTagMarker = "#tag:";
// The body of a tagged answer the page holds already.
inline constexpr std::string_view kSameReply = "#same";

// The tag of a reply's JSON text: its SHA-256, in hex.
std::string reply_tag(std::string_view text);

struct TaggedReply {
  std::string tag;
  std::string body;  // the JSON text, or kSameReply where `known` is its tag
};

// `text` tagged for a page that holds the reply tagged `known` (empty: none).
TaggedReply tagged_reply(std::string text, std::string_view known);

}  // namespace tv::shell
