// Privilege level from the process token, and elevated runs through the shell's "runas" verb.
#include <windows.h>
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/elevation_win32.h"
#include "platform/win32_text.h"

namespace tv::platform {
namespace {

// A full elevation type settles the answer at once. With another type, the token needs both a high
// integrity level and an enabled administrators group, else the result is NotPrivileged. The token
// stays the caller's to close.
Result<ElevationLevel> level_of(HANDLE token) {
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size)) {
    return fail("Failed to get privilege level: " + win32::last_error_text());
  }
  if (type == TokenElevationTypeFull) return ElevationLevel::Elevated;

  // The label carries a SID of variable length, so this call without a buffer is expected to fail
  // and only reports the size needed. The second call decides whether the query worked.
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size == 0 ? sizeof(TOKEN_MANDATORY_LABEL) : size);
  if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
    return fail("Failed to get privilege level: " + win32::last_error_text());
  }
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  // The SID's last sub-authority is the integrity level: medium, 0x2000, is below the high mark of
  // 0x3000 and ends here, while system, 0x4000, goes on to the group check. The SID lies inside
  // buffer, so buffer must outlive label.
  const UCHAR count = *GetSidSubAuthorityCount(label->Label.Sid);
  const DWORD integrity = count == 0 ? 0 : *GetSidSubAuthority(label->Label.Sid, count - 1);
  if (integrity < SECURITY_MANDATORY_HIGH_RID) return ElevationLevel::NotPrivileged;

  HANDLE duplicate = nullptr;
  // CheckTokenMembership takes an impersonation token, not a process's primary one. The
  // identification level is enough for a query.
  if (!DuplicateToken(token, SecurityIdentification, &duplicate)) {
    return fail("Failed to get privilege level: " + win32::last_error_text());
  }
  win32::Handle impersonation(duplicate);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return fail("Failed to get privilege level: " + win32::last_error_text());
  }
  BOOL member = FALSE;
  const BOOL checked = CheckTokenMembership(impersonation.get(), admins, &member);
  // Saved before FreeSid, which could overwrite the thread's last error.
  const DWORD error = GetLastError();
  FreeSid(admins);
  if (!checked) return fail("Failed to get privilege level: " + win32::error_text(error));
  return member ? ElevationLevel::HighIntegrityAdmin : ElevationLevel::NotPrivileged;
}

}  // namespace

std::string_view elevation_level_text(ElevationLevel level) {
  switch (level) {
    case ElevationLevel::Elevated: return "Elevated";
    case ElevationLevel::HighIntegrityAdmin: return "HighIntegrityAdmin";
    case ElevationLevel::NotPrivileged: break;
  }
  return "NotPrivileged";
}

Result<ElevationLevel> elevation_level() {
  HANDLE token = nullptr;
  // Duplicate access is what lets level_of make its impersonation copy.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token)) {
    return fail("Failed to get process token: OpenProcessToken(GetCurrentProcess)): " + win32::last_error_text());
  }
  win32::Handle owned(token);
  return level_of(token);
}

bool is_process_elevated() {
  auto level = elevation_level();
  // A failed query counts as not elevated, and its error text is dropped here.
  return level && *level != ElevationLevel::NotPrivileged;
}

std::string runas_parameters(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += " " + win32::quote_argument(argument);
  return text;
}

ElevatedRun run_elevated(const std::vector<std::string>& argv) {
  ElevatedRun outcome;
  if (argv.empty()) {
    outcome.declined = true;
    outcome.reason = "nothing to run";
    return outcome;
  }
  // The structure below holds bare pointers into these two strings, so both must stay alive until
  // the shell call returns.
  const std::wstring file = win32::widen(argv.front());
  const std::wstring parameters = win32::widen(runas_parameters({argv.begin() + 1, argv.end()}));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // The first flag returns a process handle to wait on, the second makes the shell finish the
  // launch before returning, and the third suppresses its error dialogs so that failures come back
  // as codes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  // A launch that yields no process handle is also treated as declined, as there is nothing to
  // wait for.
  if (!ShellExecuteExW(&info) || info.hProcess == nullptr) {
    const DWORD error = GetLastError();
    outcome.declined = true;
    outcome.dismissed = error == ERROR_CANCELLED;
    outcome.unavailable = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    outcome.reason = outcome.dismissed ? std::string(kDismissedReason) : win32::error_text(error);
    return outcome;
  }
  win32::Handle process(info.hProcess);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    outcome.declined = true;
    outcome.reason = win32::last_error_text();
    return outcome;
  }
  // An exit code of 0xFFFFFFFF becomes -1 here, the same as the default, so callers must test
  // declined rather than code.
  outcome.code = static_cast<int>(code);
  return outcome;
}

std::string elevation_program() { return "runas"; }

// The shell's prompt has no limit of ours: the run waits for the program to end.
std::chrono::milliseconds elevation_timeout() { return std::chrono::milliseconds::max(); }

}  // namespace tv::platform
