// oss-links: prints the profile entries of an encrypted storage-link block.
//
//   oss-links --key <64 hex> --nonce <24 hex> [--mask <hex>] LINK...
//
// Without --mask a random mask as long as the block is made. The output is the JSON members
// "oss_links_mask_hex" and "oss_links_block_hex" to paste into profiles/<name>.json, next to
// "oss_key_hex" and "oss_nonce_hex" holding the same key and nonce.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "remote/remote_config.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "oss-links: " << why << "\nusage: oss-links --key HEX --nonce HEX [--mask HEX] LINK...\n";
  return 2;
}

bool from_hex(const std::string& hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    try {
      std::size_t used = 0;
      int byte = std::stoi(hex.substr(i, 2), &used, 16);
      if (used != 2) return false;
      out.push_back(static_cast<char>(byte));
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key, nonce, mask;
  bool mask_given = false;
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--key" || arg == "--nonce" || arg == "--mask") {
      if (i + 1 >= argc) return usage("missing value for " + arg);
      std::string& target = arg == "--key" ? key : arg == "--nonce" ? nonce : mask;
      if (!from_hex(argv[++i], target)) return usage(arg + " is not hex");
      mask_given = mask_given || arg == "--mask";
    } else {
      links.push_back(arg);
    }
  }
  if (links.empty()) return usage("no links given");

  // The masked text is as long as the Base64 text; seal once unmasked to learn that length.
  auto plain = tv::api::seal_oss_links(links, key, nonce, "");
  if (!plain) return usage(plain.error().display());
  if (!mask_given) {
    mask.resize(plain->size());
    if (RAND_bytes(reinterpret_cast<unsigned char*>(mask.data()), static_cast<int>(mask.size())) != 1) {
      return usage("no random bytes");
    }
  }
  if (mask.empty()) return usage("the mask is empty");
  auto block = tv::api::seal_oss_links(links, key, nonce, mask);
  if (!block) return usage(block.error().display());
  auto check = tv::api::decrypt_oss_links(tv::api::OssLinkBlock{*block, mask, key, nonce});
  if (!check || *check != links) return usage("the block does not read back as the links");
  std::printf("  \"oss_links_mask_hex\": \"%s\",\n  \"oss_links_block_hex\": \"%s\"\n", to_hex(mask).c_str(),
              to_hex(*block).c_str());
  return 0;
}
