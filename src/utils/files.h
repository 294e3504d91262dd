// Whole-file reads and crash-safe whole-file writes, folder creation, and the OS error text form
// "<message> (os error <code>)".
#pragma once

#include <filesystem>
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

// Writes `bytes` to a temporary file in the same folder with exactly `mode`, flushes it to disk and renames
// it over `path`; on any failure the old file stays as it was and the temporary file is removed.
Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Appends the whole of `source` to the open descriptor `out`, copied by the kernel where it can: a large file
// never passes through this process's memory.
Result<void, FileError> copy_file_into(const std::filesystem::path& source, int out);

// write_file_atomic with the bytes of `source`, copied as copy_file_into does.
Result<void, FileError> copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& path,
                                         mode_t mode);

// Removes what interrupted atomic writes of `path` left in its folder: regular files of this user named
// ".<name>.<16 hex digits>.tmp" and older than this process (so a write in flight is never touched). Links
// and anything else stay. Best effort; returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);
// The same, once per path and process: what a store does when it first opens its folder.
void remove_stale_temporaries_once(const std::filesystem::path& path);

// Creates the folder and any missing parents; folders created here get exactly `mode`.
// An existing folder is left as it is; an existing non-folder fails with ENOTDIR.
Result<void, FileError> ensure_dir(const std::filesystem::path& path, mode_t mode);

// Creates a folder of our own with mode 0700, or accepts an existing one only when it is a real folder (not a
// link) owned by this user; it is then set to 0700. Anything else fails with EACCES or ENOTDIR.
Result<void, FileError> ensure_private_dir(const std::filesystem::path& path);

}  // namespace tv
