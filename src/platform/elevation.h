// Privilege level of the client and runs of a program with administrator rights. On Linux the level is the
// effective user (root is elevated) and an elevated run goes through the polkit agent (`pkexec`).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace tv::platform {

// Moves the elevation program (default "pkexec", searched in PATH).
inline constexpr const char* kElevationProgramVariable = "TESSAVORN_PKEXEC";
// "unprivileged" makes a root client behave as an ordinary user (development and tests).
inline constexpr const char* kElevationLevelVariable = "TESSAVORN_ELEVATION";
// How long a prompt may stay unanswered, in milliseconds (default two minutes).
inline constexpr const char* kElevationTimeoutVariable = "TESSAVORN_ELEVATION_TIMEOUT_MS";

enum class ElevationLevel { NotPrivileged, Elevated, HighIntegrityAdmin };

// "NotPrivileged", "Elevated", "HighIntegrityAdmin".
std::string_view elevation_level_text(ElevationLevel level);

// Elevated for the effective user root, else NotPrivileged.
Result<ElevationLevel> elevation_level();
bool is_process_elevated();

// The outcome of an elevated run. `declined` is set when the program was not run: the user dismissed
// the prompt (`dismissed`), the agent refused (pkexec's 127: not authorised, or no agent to ask), the
// elevation program could not be started (`unavailable`), or the prompt stayed open too long; `code`
// is then -1.
struct ElevatedRun {
  int code = -1;
  bool declined = false;
  bool dismissed = false;
  bool unavailable = false;
  std::string reason;  // why it counts as declined
  std::string out;
  std::string err;
};

// The reason of a dismissed prompt: the one refusal that is the user's own cancel.
#ifdef _WIN32
inline constexpr const char* kDismissedReason = "elevation request cancelled (os error 1223)";
#else
inline constexpr const char* kDismissedReason = "elevation request cancelled (exit code 126)";
#endif

// Runs argv through the elevation program and waits for it (bounded by the prompt limit).
ElevatedRun run_elevated(const std::vector<std::string>& argv);

// The elevation program and the prompt limit in force.
std::string elevation_program();
std::chrono::milliseconds elevation_timeout();

}  // namespace tv::platform
