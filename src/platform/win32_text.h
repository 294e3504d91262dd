// Small Windows helpers shared by the Windows forms: UTF-8 <-> UTF-16, the system's error text, handle
// ownership and the command-line quoting rules. Only the *-win32.cc files include this.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace tv::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

// The system's message for a Windows error code followed by " (os error <code>)".
std::string error_text(unsigned long code);
// error_text(GetLastError()).
std::string last_error_text();

// One argument as CommandLineToArgvW reads it back: quoted when empty or holding a blank, tab, line
// feed, vertical tab or double quote; backslashes before a quote and at the end doubled inside quotes.
std::string quote_argument(std::string_view argument);
// The arguments quoted and joined with one blank.
std::string command_line(const std::vector<std::string>& argv);

// The full path of this process's executable.
Result<std::filesystem::path> own_executable();

// Owns a kernel handle (null and INVALID_HANDLE_VALUE both mean none).
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  void* get() const { return handle_; }
  bool valid() const;
  void* release() { return std::exchange(handle_, nullptr); }
  void reset(void* handle = nullptr);

 private:
  void* handle_ = nullptr;
};

}  // namespace tv::win32
