// Bytes as lowercase hexadecimal text, two digits a byte (tokens, digests).
#pragma once

#include <cstddef>
#include <string>

namespace tv {

std::string hex_encode(const unsigned char* bytes, std::size_t size);

}  // namespace tv
