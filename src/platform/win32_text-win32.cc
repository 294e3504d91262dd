/*
 * Converts between UTF-8 and UTF-16, words system error codes, builds command lines and closes
 * handles. The conversions size their output with a first call and fill it with a second. The
 * failure texts of own_executable come from error_text, which narrows the system's UTF-16 message.
 */
#include "platform/win32_text.h"

#include <windows.h>

namespace tv::win32 {

std::wstring widen(std::string_view utf8) {
  // The API treats a length of 0 as an error, so empty input never reaches it.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a full stop and a line break; "Access is denied.\r\n" for code
  // 5 becomes "Access is denied (os error 5)".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  std::string text = message.empty() ? "Unknown error" : narrow(message);
  return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(GetLastError()); }

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  // A run of backslashes is held back until the next character decides its form: before a quote, n
  // become 2n+1, the last one escaping the quote; before anything else they are copied unchanged.
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows, so a trailing run is doubled; a single backslash there would turn
  // that quote into a literal one.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += quote_argument(argv[i]);
  }
  return line;
}

Result<std::filesystem::path> own_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(last_error_text());
    // A truncated path returns the full buffer size, so only a smaller count is a whole path. The
    // buffer doubles from 260 and the loop gives up once 33280 is too small.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return fail(error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

bool Handle::valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

// The held handle is closed before the new one is stored; release() is the way to give it up
// unclosed.
void Handle::reset(void* handle) {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

}  // namespace tv::win32
