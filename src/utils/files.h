// Whole-file reads and crash-safe whole-file writes, folder creation, and the OS error text form
// "<message> (os error <code>)".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "utils/result.h"

namespace tv {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

struct FileError {
  enum class Kind { NotFound, Other };
  Kind kind = Kind::Other;
  int code = 0;         // errno
  std::string message;  // os_error_text(code)

  bool not_found() const { return kind == Kind::NotFound; }
};

// A FileError for errno value `code`; only ENOENT counts as not found.
FileError file_error(int code);

Result<std::string, FileError> read_file(const std::filesystem::path& path);
// The same for a file its readers bound: one of more than `max_bytes` fails with EFBIG before it is read.
Result<std::string, FileError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A file read piece by piece from its start, for a reader that need not hold it whole. Opened as read_file opens
// (EFBIG past `max_bytes`); a read that fails ends it, its error kept.
class FileReader {
 public:
  static Result<FileReader, FileError> open(const std::filesystem::path& path, std::uint64_t max_bytes);
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  std::uint64_t size() const { return size_; }
  // Up to `capacity` bytes, 0 at the end (or after a failure, or past the cap).
  std::size_t read(char* buffer, std::size_t capacity);
  const std::optional<FileError>& error() const { return error_; }
  // Back to the start, to read it once more.
  Result<void, FileError> rewind();

 private:
  FileReader(int fd, std::uint64_t size, std::uint64_t max_bytes) : fd_(fd), size_(size), max_bytes_(max_bytes) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t read_ = 0;
  std::optional<FileError> error_;
};

// Writes `bytes` to a temporary file in the same folder with exactly `mode`, flushes it to disk and renames
// it over `path`; on any failure the old file stays as it was and the temporary file is removed.
Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// As write_file_atomic, with the bytes `fill` writes to the temporary file's descriptor (write_all_to helps):
// a large file need never stand whole in memory. A failed fill leaves the old file as it was.
Result<void, FileError> write_file_atomic_with(const std::filesystem::path& path, mode_t mode,
                                               const std::function<Result<void, FileError>(int fd)>& fill);

// Writes the whole of `bytes` to the open descriptor `fd`.
Result<void, FileError> write_all_to(int fd, std::string_view bytes);

// A whole-file write filled piece by piece: a temporary file beside `path` (temporary_path_for), open for reading
// and writing with exactly `mode`, renamed over `path` by commit() and removed if it never is.
class PendingFile {
 public:
  static Result<PendingFile, FileError> create(const std::filesystem::path& path, mode_t mode);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  // Replaces what the file holds with `bytes`.
  Result<void, FileError> rewrite(std::string_view bytes);
  // Flushes the file to disk and renames it over `path`; on failure the old file stays as it was.
  Result<void, FileError> commit();

 private:
  PendingFile(std::filesystem::path path, std::filesystem::path temp, int fd);
  std::filesystem::path path_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// As write_file_atomic, but a file already at `path` is never replaced: that fails with EEXIST and leaves
// both files as they were. Two writers racing for one name cannot both win.
Result<void, FileError> write_file_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Appends the whole of `source` to the open descriptor `out`, copied by the kernel where it can: a large file
// never passes through this process's memory.
Result<void, FileError> copy_file_into(const std::filesystem::path& source, int out);

// write_file_atomic with the bytes of `source`, copied as copy_file_into does.
Result<void, FileError> copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& path,
                                         mode_t mode);

// The one name every writer gives the temporary file it fills before renaming it over `path`:
// ".<name>.<16 lower-case hex digits>.tmp" in the same folder, unique at random.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Removes what interrupted atomic writes of `path` left in its folder: regular files of this user named
// as temporary_path_for names them and older than this process (so a write in flight is never touched).
// Links and anything else stay. Best effort; returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);
// The same for every file name in `dir`: for folders of our own, where every such name is one of ours.
std::size_t remove_stale_temporaries_in(const std::filesystem::path& dir);
// The same, once per path and process: what a store does when it first opens its folder.
void remove_stale_temporaries_once(const std::filesystem::path& path);

// Creates the folder and any missing parents; folders created here get exactly `mode`.
// An existing folder is left as it is; an existing non-folder fails with ENOTDIR.
Result<void, FileError> ensure_dir(const std::filesystem::path& path, mode_t mode);

// Creates a folder of our own with mode 0700, or accepts an existing one only when it is a real folder (not a
// link) owned by this user; it is then set to 0700. Anything else fails with EACCES or ENOTDIR.
Result<void, FileError> ensure_private_dir(const std::filesystem::path& path);

}  // namespace tv
