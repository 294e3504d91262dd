// The password-protected diagnostic archive: a header line, then the Base64 text of the ZIP bytes XORed
// with the password's bytes. The password is the user's own; nothing in the file tells whether it is right.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::system {

inline constexpr std::string_view kEncryptedHeader = "QUORVANE-ENC-V1";

// Byte i of `data` XOR byte i mod n of the password; an empty password gives empty output.
std::string xor_with_password(std::string_view data, std::string_view password);

// Refused before anything is read or written: an empty password would turn every archive into nothing.
inline constexpr std::string_view kEmptyPasswordText = "Password must not be empty";

// Reads the ZIP and writes the encrypted text to `output` (mode 0600, replacing a file of that name).
Status encrypt_diagnostic_file(const std::filesystem::path& input, const std::filesystem::path& output,
                               std::string_view password);

// Decrypts `input` into `output` (or the derived ".zip" beside it) and answers the path written. The
// input is never overwritten: an output path naming the input file is refused.
Result<std::string> decrypt_diagnostic_file(const std::filesystem::path& input, std::string_view password,
                                            const std::optional<std::filesystem::path>& output);

// "x.zip.enc" -> "x.zip", "x.enc" -> "x.zip", in the input's folder.
std::filesystem::path decrypted_archive_path(const std::filesystem::path& input);

}  // namespace tv::system
