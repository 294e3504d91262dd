#include "shell/reply_tag.h"

#include "utils/digest.h"

namespace tv::shell {

std::string reply_tag(std::string_view text) { return sha256_hex(text); }

TaggedReply tagged_reply(std::string text, std::string_view known) {
  TaggedReply reply{reply_tag(text), std::move(text)};
  // Without a tag (the digest failed) nothing can be the same: the page takes the text.
  if (!reply.tag.empty() && reply.tag == known) reply.body = kSameReply;
  return reply;
}

}  // namespace tv::shell
