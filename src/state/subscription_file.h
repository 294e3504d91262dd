// The stored subscription file "sub.yaml": its path, and its reader, which turns a file left in the older
// encrypted form into plain text on the first read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/errors.h"
#include "utils/result.h"

namespace tv::state {

// The largest subscription taken and read: real ones of 50,000 nodes are about 16 MB, and this leaves room for
// ten times that while keeping a body of any size from being held in memory.
inline constexpr std::uint64_t kMaxSubscriptionBytes = 160'000'000;
// The largest configuration made from one (runtime.yaml, the core's files) that is read back.
inline constexpr std::uint64_t kMaxConfigBytes = 2 * kMaxSubscriptionBytes;

// <application directory>/sub.yaml; before setup (or without it) <roaming folder>/tessavorn/sub.yaml, else
// ./sub.yaml. Creates nothing.
std::filesystem::path subscription_file_path();

// The subscription text; none when there is no file. An encrypted file is decrypted, checked and rewritten
// plain (atomically) before its text is returned; on any failure the file is left untouched. A file larger
// than kMaxSubscriptionBytes fails unread.
Result<std::optional<std::string>, app::AppError> read_subscription_file();
// The same for a file at `path`.
Result<std::optional<std::string>, app::AppError> read_subscription_file(const std::filesystem::path& path);

}  // namespace tv::state
