#include "utils/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting a failure (a delayed write error can show up here).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Result<void, FileError> last_error() { return fail(file_error(errno)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// When this process started, near enough: a temporary file older than this was left by an earlier run. Read from
// the coarse clock that stamps files: by the precise clock, a file written in this process's first milliseconds
// could carry an earlier time than its start and be taken for a stale one.
const timespec kProcessStarted = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

constexpr std::size_t kTempSuffixDigits = 16;

// The name of the file a temporary file stands in for: "<name>" of ".<name>.<16 lower-case hex digits>.tmp",
// exactly as temporary_path_for makes them; none for any other name.
std::optional<std::string_view> temp_target_name(std::string_view entry) {
  const std::size_t fixed = 1 + 1 + kTempSuffixDigits + 4;
  if (entry.size() <= fixed || entry[0] != '.' || !entry.ends_with(".tmp")) return std::nullopt;
  const std::size_t dot = entry.size() - 4 - kTempSuffixDigits - 1;
  if (entry[dot] != '.') return std::nullopt;
  const std::string_view digits = entry.substr(dot + 1, kTempSuffixDigits);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  return entry.substr(1, dot - 1);
}

bool older_than_process(const struct stat& st) {
  if (st.st_mtim.tv_sec != kProcessStarted.tv_sec) return st.st_mtim.tv_sec < kProcessStarted.tv_sec;
  return st.st_mtim.tv_nsec < kProcessStarted.tv_nsec;
}

void sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename itself already happened
}

using Fill = std::function<Result<void, FileError>(int fd)>;

// Makes the temporary file, has `fill` write it completely and flushes it; the caller renames or removes it.
Result<void, FileError> write_temp(const std::filesystem::path& temp, mode_t mode, const Fill& fill) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return last_error();
  // The umask must not change the mode the caller asked for.
  if (::fchmod(fd.get(), mode) != 0) return last_error();
  if (auto filled = fill(fd.get()); !filled) return filled;
  if (::fsync(fd.get()) != 0) return last_error();
  if (fd.close() != 0) return last_error();
  return {};
}

Fill bytes_fill(std::string_view bytes) {
  return [bytes](int fd) -> Result<void, FileError> {
    if (!write_all(fd, bytes)) return last_error();
    return {};
  };
}

// rename() that fails with EEXIST instead of replacing; by a hard link where the file system cannot do it.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

enum class Existing { Replace, Keep };

Result<void, FileError> replace_atomically(const std::filesystem::path& path, mode_t mode, const Fill& fill,
                                           Existing existing = Existing::Replace) {
  std::filesystem::path dir = path.parent_path();
  std::filesystem::path temp = temporary_path_for(path);
  if (auto written = write_temp(temp, mode, fill); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  const int renamed = existing == Existing::Replace ? ::rename(temp.c_str(), path.c_str()) : rename_no_replace(temp, path);
  if (renamed != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return fail(file_error(saved));
  }
  sync_dir(dir);
  return {};
}

// Opens a file that is not a folder for reading and fills `st`; -1 with errno set otherwise.
int open_for_reading(const std::filesystem::path& path, struct stat& st) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return fd.release();
}

// Hands `take` the descriptor's bytes up to its end, a piece at a time. False, with errno set, when a read fails or
// `take` does.
bool read_pieces(int fd, const std::function<bool(std::string_view)>& take) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!take(std::string_view(buf, static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace

std::string os_error_text(int error_number) {
  char buf[256];
  const char* text = ::strerror_r(error_number, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

FileError file_error(int code) {
  return FileError{code == ENOENT ? FileError::Kind::NotFound : FileError::Kind::Other, code, os_error_text(code)};
}

Result<std::string, FileError> read_file(const std::filesystem::path& path) {
  return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

Result<std::string, FileError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  Fd fd(open_for_reading(path, st));
  if (fd.get() < 0) return fail(file_error(errno));
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(file_error(EFBIG));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // A file still growing is held to the cap as well.
  if (!read_pieces(fd.get(), [&out, max_bytes](std::string_view piece) {
        if (out.size() + piece.size() > max_bytes) {
          errno = EFBIG;
          return false;
        }
        out.append(piece);
        return true;
      })) {
    return fail(file_error(errno));
  }
  return out;
}

Result<FileReader, FileError> FileReader::open(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  Fd fd(open_for_reading(path, st));
  if (fd.get() < 0) return fail(file_error(errno));
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(file_error(EFBIG));
  return FileReader(fd.release(), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, max_bytes);
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      max_bytes_(other.max_bytes_),
      read_(other.read_),
      error_(std::move(other.error_)) {}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read(char* buffer, std::size_t capacity) {
  if (fd_ < 0 || error_) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = file_error(errno);
      return 0;
    }
    read_ += static_cast<std::uint64_t>(n);
    // A file still growing is held to the cap as well.
    if (read_ > max_bytes_) {
      error_ = file_error(EFBIG);
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
}

Result<void, FileError> FileReader::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(file_error(errno));
  read_ = 0;
  error_.reset();
  return {};
}

Result<PendingFile, FileError> PendingFile::create(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::path temp = temporary_path_for(path);
  Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(file_error(errno));
  // The umask must not change the mode the caller asked for.
  if (::fchmod(fd.get(), mode) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return fail(file_error(saved));
  }
  return PendingFile(path, std::move(temp), fd.release());
}

PendingFile::PendingFile(std::filesystem::path path, std::filesystem::path temp, int fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)) {
  other.temp_.clear();
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void, FileError> PendingFile::rewrite(std::string_view bytes) {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0 || !write_all(fd_, bytes)) return last_error();
  return {};
}

Result<void, FileError> PendingFile::commit() {
  if (fd_ < 0) return fail(file_error(EBADF));
  const bool synced = ::fsync(fd_) == 0;
  const int saved = errno;
  const int closed = ::close(std::exchange(fd_, -1));
  if (!synced) return fail(file_error(saved));
  if (closed != 0) return last_error();
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return last_error();
  temp_.clear();
  sync_dir(path_.parent_path());
  return {};
}

Result<void, FileError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return replace_atomically(path, mode, bytes_fill(bytes));
}

Result<void, FileError> write_file_atomic_with(const std::filesystem::path& path, mode_t mode, const Fill& fill) {
  return replace_atomically(path, mode, fill);
}

Result<void, FileError> write_all_to(int fd, std::string_view bytes) {
  if (!write_all(fd, bytes)) return last_error();
  return {};
}

Result<void, FileError> write_file_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  return replace_atomically(path, mode, bytes_fill(bytes), Existing::Keep);
}

Result<void, FileError> copy_file_into(const std::filesystem::path& source, int out) {
  struct stat st {};
  Fd in(open_for_reading(source, st));
  if (in.get() < 0) return last_error();
  bool sent = false;
  for (;;) {
    const ssize_t n = ::sendfile(out, in.get(), nullptr, std::size_t{1} << 30);
    if (n > 0) {
      sent = true;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Files the kernel cannot send are copied by reads.
    if (!sent && (errno == EINVAL || errno == ENOSYS)) {
      if (!read_pieces(in.get(), [out](std::string_view piece) { return write_all(out, piece); })) return last_error();
      return {};
    }
    return last_error();
  }
}

Result<void, FileError> copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& path,
                                         mode_t mode) {
  return replace_atomically(path, mode, [&source](int fd) { return copy_file_into(source, fd); });
}

Result<void, FileError> ensure_dir(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(file_error(ENOTDIR));
  }
  if (errno != ENOENT) return last_error();
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = ensure_dir(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return ensure_dir(path, mode);  // made by someone else meanwhile
    return last_error();
  }
  if (::chmod(path.c_str(), mode) != 0) return last_error();  // not narrowed by the umask
  return {};
}

Result<void, FileError> ensure_private_dir(const std::filesystem::path& path) {
  if (auto parent = path.parent_path(); !parent.empty()) {
    if (auto made = ensure_dir(parent, 0700); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(file_error(errno == ELOOP ? ENOTDIR : errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (st.st_uid != ::geteuid()) return fail(file_error(EACCES));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return last_error();
  return {};
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

namespace {

// Removes the stale temporary files in `dir` whose target name `wanted` accepts.
std::size_t remove_stale_temporaries_where(const std::filesystem::path& dir,
                                           const std::function<bool(std::string_view)>& wanted) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const auto target = temp_target_name(entry->d_name);
    if (!target || !wanted(*target)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only our own regular files; a link is never followed nor removed.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !older_than_process(st)) continue;
    stale.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  for (const auto& entry : stale) {
    if (::unlinkat(dir_fd, entry.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes dir_fd too
  return removed;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty()) return 0;
  return remove_stale_temporaries_where(folder_of(path), [&name](std::string_view target) { return target == name; });
}

std::size_t remove_stale_temporaries_in(const std::filesystem::path& dir) {
  return remove_stale_temporaries_where(dir.empty() ? std::filesystem::path(".") : dir,
                                        [](std::string_view) { return true; });
}

void remove_stale_temporaries_once(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> done;
  std::lock_guard lock(mutex);
  if (!done.insert(path).second) return;
  (void)remove_stale_temporaries(path);
}

}  // namespace tv
