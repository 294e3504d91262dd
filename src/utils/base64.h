// Standard Base64 (RFC 4648 alphabet, "=" padding): encoding, and a strict decoder whose error texts
// are part of what users and the helper service see.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv {

std::string base64_encode(std::string_view bytes);

// Decodes canonical padded Base64. Anything else fails with one of:
// "Invalid symbol <byte>, offset <i>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <i>.", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

}  // namespace tv
