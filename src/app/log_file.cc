/*
 * Appends log lines to one file per UTC day, each line XORed with a key and then Base64-encoded.
 * ScrambledLineWriter collects bytes until a newline completes a line, encodes it and passes it to
 * RollingFile, which first changes to the new day's file if midnight has passed. Each class has
 * its own mutex, and the writer's is taken before the file's.
 */
#include "app/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dirs.h"
#include "tv_profile.h"
#include "utils/base64.h"
#include "utils/time_format.h"

namespace tv::log {

namespace {

constexpr mode_t kFileMode = 0600;

// XOR undoes itself, so the same function serves both directions. The key must not be empty,
// because its size is the divisor of the index.
std::string xor_with_key(std::string_view bytes, std::string_view key) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

SysTime next_utc_midnight(SysTime t) {
  // The result is later than `t` even when `t` is exactly midnight: it is then the following
  // midnight.
  return std::chrono::floor<std::chrono::days>(t) + std::chrono::days{1};
}

int open_append(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail if the file name is a symbolic link. The mode applies only when
  // the file is created.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    // write may take only part of the bytes, so the loop goes on with the rest. After a failure,
    // an earlier part can already be in the file.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string log_file_name(SysTime t) { return "Tessavorn." + format_utc(t, "%Y-%m-%d") + ".log"; }

std::string_view log_key() { return profile::log_key; }

std::string scramble_line(std::string_view plain, std::string_view key) {
  return base64_encode(xor_with_key(plain, key));
}

// Text that is not Base64 gives a failure, but a wrong key goes unnoticed and yields other bytes.
Result<std::string> unscramble_line(std::string_view line, std::string_view key) {
  auto bytes = base64_decode(line);
  if (!bytes) return bytes;
  return xor_with_key(*bytes, key);
}

Result<std::unique_ptr<RollingFile>, app::AppError> RollingFile::open(const std::filesystem::path& dir,
                                                                      const Clock& clock) {
  const SysTime now = clock.now();
  const auto path = dir / log_file_name(now);
  int fd = open_append(path);
  if (fd < 0) {
    // The directory is prepared only after a first open has failed, and the open is then tried
    // once more.
    if (auto made = platform::ensure_private_dir(dir); !made) {
      return fail(app::AppError::config_invalid("Failed to create log appender: failed to create log directory: " +
                                                made.error()));
    }
    fd = open_append(path);
    if (fd < 0) {
      return fail(app::AppError::config_invalid(
          "Failed to create log appender: failed to create initial log file: " + platform::os_error_text(errno)));
    }
  }
  return std::unique_ptr<RollingFile>(new RollingFile(dir, clock, fd, now));
}

RollingFile::RollingFile(std::filesystem::path dir, const Clock& clock, int fd, SysTime opened)
    : dir_(std::move(dir)), clock_(clock), fd_(fd), path_(dir_ / log_file_name(opened)),
      next_rollover_(next_utc_midnight(opened)) {}

RollingFile::~RollingFile() { ::close(fd_); }

Status RollingFile::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  roll_if_due();
  return write_all(fd_, bytes);
}

std::filesystem::path RollingFile::current_path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// The caller must hold mutex_, since this replaces the descriptor and the path.
void RollingFile::roll_if_due() {
  const SysTime now = clock_.now();
  if (now < next_rollover_) return;
  // Moved on before the open, so a failure is not retried at every write: lines keep going to the
  // old file until the next midnight. Counting from `now` also skips days without writes.
  next_rollover_ = next_utc_midnight(now);
  const auto path = dir_ / log_file_name(now);
  const int fd = open_append(path);
  if (fd < 0) {
    std::fprintf(stderr, "Couldn't create writer for logs: %s\n", platform::os_error_text(errno).c_str());
    return;
  }
  ::close(fd_);
  fd_ = fd;
  path_ = path;
}

ScrambledLineWriter::ScrambledLineWriter(RollingFile& file, std::string_view key) : file_(file), key_(key) {
  buffer_.reserve(4096);
}

Status ScrambledLineWriter::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  buffer_.append(bytes);
  std::size_t start = 0;
  Status result;
  // With "ab\ncd" in the buffer, "ab" is encoded and written, and "cd" waits for its newline in a
  // later call.
  for (std::size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = scramble_line(std::string_view(buffer_).substr(start, end - start), key_);
    line += '\n';
    if (auto written = file_.write(line); !written) {
      result = std::move(written);
      // The break skips the loop's own step, so the failed line is passed here and dropped. Lines
      // after it stay buffered for the next call.
      start = end + 1;
      break;
    }
  }
  buffer_.erase(0, start);
  return result;
}

}  // namespace tv::log
