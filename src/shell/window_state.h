// Window positions kept across starts in ".window-state.json" in the application directory. Only the
// position is kept: size, maximised state and visibility always come from the application context.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowPosition {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPosition&) const = default;
};

class WindowStateFile {
 public:
  explicit WindowStateFile(std::filesystem::path file);

  // Reads the file; a missing or damaged file gives no positions.
  void load();
  std::optional<WindowPosition> position(std::string_view label) const;
  void set_position(std::string_view label, WindowPosition position);
  // Writes the whole file (mode 0600, replaced atomically).
  Status save() const;

  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowPosition, std::less<>> positions_;
};

}  // namespace tv::shell
