// Finding the proxy core executable: next to the client first, then the places a development setup has.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/test_switches.h"
#include "core/core_api.h"

namespace tv::core {

inline constexpr const char* kCoreFileName = "mihomo";
// Development setups: the folder of the client's sources, and the variable that names it absolutely.
inline constexpr const char* kDevFolderVariable = "TESSAVORN_DEV_DIR";
inline constexpr const char* kDevClientFolder = "client";

// The two callers differ only in how a missing application directory is taken: the commands fail with
// its error, the TUN switch searches on without it.
enum class SearchVariant { Command, Tun };

// Tests and the demo run the client against a stand-in core kept apart from the product: when this variable
// names an absolute folder, the core is looked for (and started) there instead of next to the client.
inline constexpr const char* kTestCoreFolderVariable = app::kTestCoreFolderVariable;

// The folder of the running executable (or the test core folder above). Fails with E3003 "Failed to get exe path: <os error>" or
// "Failed to get exe directory".
AppResult<std::filesystem::path> client_dir();
// Test hook: pretend the client runs from `dir` (nullopt: the real folder again).
void set_client_dir_for_tests(std::optional<std::filesystem::path> dir);

// The first existing candidate (a folder of that name counts), logged at INFO; else the searched paths are
// logged at ERROR and the result is E1002.
AppResult<std::filesystem::path> find_core_binary(SearchVariant variant = SearchVariant::Command);

// The core a child is always started from: `mihomo` in the client's folder.
AppResult<std::filesystem::path> sidecar_binary();

// A path as log records show it: in double quotes, with backslashes and quotes escaped.
std::string quoted(const std::filesystem::path& path);

}  // namespace tv::core
