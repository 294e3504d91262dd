#include "shell/reply_tag.h"

#include <openssl/evp.h>

#include <array>

namespace tv::shell {

std::string reply_tag(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

TaggedReply tagged_reply(std::string text, std::string_view known) {
  TaggedReply reply{reply_tag(text), std::move(text)};
  // Without a tag (the digest failed) nothing can be the same: the page takes the text.
  if (!reply.tag.empty() && reply.tag == known) reply.body = kSameReply;
  return reply;
}

}  // namespace tv::shell
