// Decrypts the older encrypted subscription form: mark, AES-256-GCM ciphertext, 16-byte tag.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::state {

// True when `bytes` begins with the 4-byte mark of the encrypted form.
bool has_legacy_mark(std::string_view bytes);

// The plaintext of an encrypted file's content (mark included), or the cipher's error text.
Result<std::string> decrypt_legacy_subscription(std::string_view bytes);

}  // namespace tv::state
