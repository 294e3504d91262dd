// The user's folders as Windows names them: Roaming and Local AppData from the known-folder API, and the
// temporary folder from GetTempPathW.
#include <windows.h>
#include <shlobj.h>

#include "platform/dirs.h"
#include "platform/win32_text.h"

namespace tv::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }
std::optional<std::filesystem::path> local_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::filesystem::path temp_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, n));
}

// Folders under the user's profile inherit its access list, which admits only the user and the system.
Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
  if (!std::filesystem::is_directory(dir, error)) return fail(win32::error_text(ERROR_DIRECTORY));
  return {};
}

std::string os_error_text(int err) { return win32::error_text(static_cast<unsigned long>(err)); }

}  // namespace tv::platform
