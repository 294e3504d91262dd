// Opens a folder or address the way a double-click would: the shell's "open" verb, no command line.
#include <windows.h>
#include <shellapi.h>

#include "platform/opener.h"
#include "platform/win32_text.h"

namespace tv::platform {

Status open_with_system(const std::string& target) {
  const std::wstring wide = win32::widen(target);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL));
  if (result <= 32) return fail(win32::last_error_text());
  return {};
}

}  // namespace tv::platform
