/*
 * Locates the core executable by probing lists of candidate paths and taking the first that
 * exists, so the order within the lists is the priority. Both lookups start from client_dir, which
 * prefers the test hook's folder, then the test variable's, then that of the running executable.
 * The hook's folder is the one piece of mutable shared state, and a mutex covers each access to
 * it.
 */
#include "core/core_binary.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "app/logging.h"
#include "app/paths.h"
#include "app/test_switches.h"
#include "core/config_path.h"
#include "utils/files.h"
#include "utils/utf8.h"

namespace tv::core {

namespace {

namespace fs = std::filesystem;
using app::AppError;

constexpr const char* kTarget = "tessavorn::core::binary";

std::mutex override_mutex;
std::optional<fs::path> dir_override;

// found_text is logged with the quoted path appended directly, so it has to end in its own
// separator.
struct Candidate {
  fs::path path;
  std::string found_text;
};

std::vector<Candidate> primary_candidates(const fs::path& dir) {
  const std::string found = "Found Mihomo binary at: ";
  return {
      {dir / kCoreFileName, found},
      {dir / "sidecar" / kCoreFileName, found},
      {dir / "bin" / kCoreFileName, found},
      {dir / "../Resources" / kCoreFileName, found},
      {dir / "../Resources/bin" / kCoreFileName, found},
  };
}

std::optional<fs::path> first_existing(const std::vector<Candidate>& candidates) {
  for (const auto& candidate : candidates) {
    if (file_exists(candidate.path)) {
      TV_LOG_INFO(kTarget, candidate.found_text + quoted(candidate.path));
      return candidate.path;
    }
  }
  return std::nullopt;
}

// With the variable set to /src/client and the working directory /src, the list holds
// /src/client/bin/mihomo twice and then /src/bin/mihomo; the duplicate costs one more probe. An
// unset or non-UTF-8 variable adds nothing.
std::vector<Candidate> development_candidates() {
  std::vector<Candidate> out;
  if (const char* dev = std::getenv(kDevFolderVariable); dev != nullptr && utf8::is_valid(dev)) {
    out.push_back({fs::path(dev) / "bin" / kCoreFileName,
                   std::string("Found Mihomo binary at (dev ") + kDevClientFolder + "/bin): "});
  }
  // With the error_code overload, an unreadable working directory drops its two candidates instead
  // of throwing.
  std::error_code error;
  auto cwd = fs::current_path(error);
  if (!error) {
    out.push_back({cwd / (std::string(kDevClientFolder) + "/bin") / kCoreFileName, "Found Mihomo binary at (cwd): "});
    out.push_back({cwd / "bin" / kCoreFileName, "Found Mihomo binary at (cwd): "});
  }
  return out;
}

void log_not_found(const std::vector<Candidate>& searched) {
  TV_LOG_ERROR(kTarget, "Mihomo binary not found. Searched paths:");
  for (const auto& candidate : searched) {
    TV_LOG_ERROR(kTarget, "  - " + quoted(candidate.path) + " (exists: " + (file_exists(candidate.path) ? "true" : "false") +
                              ")");
  }
}

}  // namespace

std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (char c : app::path_text(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void set_client_dir_for_tests(std::optional<fs::path> dir) {
  std::lock_guard lock(override_mutex);
  dir_override = std::move(dir);
}

AppResult<fs::path> client_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (dir_override) return *dir_override;
  }
  // A relative or non-UTF-8 value is passed over, and the search falls through to the executable's
  // folder.
  if (auto test_dir = app::test_switch(kTestCoreFolderVariable);
      test_dir && utf8::is_valid(*test_dir) && fs::path(*test_dir).is_absolute()) {
    return fs::path(*test_dir);
  }
  std::error_code error;
  // Linux resolves this link to the executable's real path, so a client launched through a symlink
  // still looks beside the real file.
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(AppError::runtime("Failed to get exe path: " + os_error_text(error.value())));
  if (!exe.has_parent_path()) return fail(AppError::runtime("Failed to get exe directory"));
  return exe.parent_path();
}

AppResult<fs::path> sidecar_binary() {
  auto dir = client_dir();
  if (!dir) return fail(std::move(dir).error());
  return *dir / kCoreFileName;
}

AppResult<fs::path> find_core_binary(SearchVariant variant) {
  auto dir = client_dir();
  if (!dir) return fail(std::move(dir).error());
  auto searched = primary_candidates(*dir);
  if (auto found = first_existing(searched)) return *found;

  auto data_dir = app::app_data_dir();
  if (!data_dir && variant == SearchVariant::Command) return fail(std::move(data_dir).error());
  if (data_dir) {
    Candidate in_data{*data_dir / "bin" / kCoreFileName, "Found Mihomo binary at (dev data dir): "};
    if (auto found = first_existing({in_data})) return *found;
    // Only Command lists this path in the failure log; the development candidates tried below are
    // logged as searched for neither variant.
    if (variant == SearchVariant::Command) searched.push_back(std::move(in_data));
  }
  if (auto found = first_existing(development_candidates())) return *found;

  log_not_found(searched);
  return fail(AppError::core_not_found());
}

}  // namespace tv::core
