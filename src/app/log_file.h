// The log's files: one per UTC day ("Tessavorn.2025-03-07.log"), each line scrambled on its own: XOR with
// the 32-byte log key from key byte 0, then standard Base64.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/errors.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::log {

// The file name for the UTC day of `t`.
std::string log_file_name(SysTime t);

// The key from the deployment profile.
std::string_view log_key();

// One line (without its "\n") scrambled, and back.
std::string scramble_line(std::string_view plain, std::string_view key);
Result<std::string> unscramble_line(std::string_view line, std::string_view key);

// Appends to the file of the current UTC day and moves to the next day's file at UTC midnight. When the
// next file cannot be opened it says so on standard error and keeps writing to the old one.
class RollingFile {
 public:
  // Opens (creating, mode 0600) today's file in `dir`; E5001 "Failed to create log appender: ..." on failure.
  static Result<std::unique_ptr<RollingFile>, app::AppError> open(const std::filesystem::path& dir, const Clock& clock);
  ~RollingFile();

  RollingFile(const RollingFile&) = delete;
  RollingFile& operator=(const RollingFile&) = delete;

  // Writes all bytes with one write call where the system allows; the failure text is the system's.
  Status write(std::string_view bytes);
  std::filesystem::path current_path() const;

 private:
  RollingFile(std::filesystem::path dir, const Clock& clock, int fd, SysTime opened);
  void roll_if_due();

  const std::filesystem::path dir_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  int fd_;
  std::filesystem::path path_;
  SysTime next_rollover_;
};

// Takes formatted text, cuts it into lines, and writes each complete line scrambled (line and "\n" in one
// write). An incomplete trailing line waits in the buffer for the next call.
class ScrambledLineWriter {
 public:
  ScrambledLineWriter(RollingFile& file, std::string_view key);
  // Fails with the first write error; that line is lost, later complete lines stay buffered.
  Status write(std::string_view bytes);

 private:
  RollingFile& file_;
  const std::string key_;
  std::mutex mutex_;
  std::string buffer_;
};

}  // namespace tv::log
