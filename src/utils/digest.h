// The SHA-256 of a text, as hex: a reply's tag, a sign-in named without being kept.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// Empty where the digest could not be made.
std::string sha256_hex(std::string_view text);

}  // namespace tv
