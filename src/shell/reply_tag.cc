#include "shell/reply_tag.h"

#include <openssl/evp.h>

#include <array>

#include "utils/hex.h"

namespace tv::shell {

std::string reply_tag(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  return hex_encode(digest.data(), size);
}

TaggedReply tagged_reply(std::string text, std::string_view known) {
  TaggedReply reply{reply_tag(text), std::move(text)};
  // Without a tag (the digest failed) nothing can be the same: the page takes the text.
  if (!reply.tag.empty() && reply.tag == known) reply.body = kSameReply;
  return reply;
}

}  // namespace tv::shell
