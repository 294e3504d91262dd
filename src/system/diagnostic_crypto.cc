/*
 * Turns an archive into password-protected text and back. Encrypting reads the input whole, XORs
 * it with the password and writes a header line followed by the Base64 text; decrypting checks the
 * text and header, decodes, and applies the same XOR. Both directions go through read_whole and
 * write_output, share no state, and return a text naming the failed step. An output gets its final
 * name only after its bytes are written and synced.
 */
#include "system/diagnostic_crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/paths.h"
#include "utils/base64.h"
#include "utils/files.h"
#include "utils/utf8.h"

namespace tv::system {

namespace fs = std::filesystem;

namespace {

// Passed to open at creation, so the file never exists with wider rights; the umask can only take
// bits away.
constexpr mode_t kArchiveMode = 0600;

// Closes the descriptor on every return path, early failures included. A copy would close the same
// number twice, so keep one owner.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Step { Open, Read };

// Whole-file read that tells the open from the read failure.
Result<std::string, std::pair<Step, std::string>> read_whole(const fs::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(std::pair{Step::Open, os_error_text(errno)});
  struct stat info {};
  // Opening a directory read-only succeeds, so it is caught here and reported as a read failure.
  // If fstat itself fails, the read below decides.
  if (::fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) return fail(std::pair{Step::Read, os_error_text(EISDIR)});
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::pair{Step::Read, os_error_text(errno)});
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Writes under a temporary name beside the target and renames it over, so a failed write never leaves a
// half file under the target's name. Failure texts name the step.
Status write_output(const fs::path& target, std::string_view bytes) {
  // Named as every writer names them, so a start after a crash finds and removes it.
  const fs::path temporary = temporary_path_for(target);
  // O_EXCL makes the open fail instead of reusing a file that already has the temporary name.
  Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kArchiveMode)};
  if (file.fd < 0) return fail("Failed to create output file: " + os_error_text(errno));
  // Takes the error as a value because unlink may overwrite errno before the text is built.
  const auto abandon = [&](int error) {
    ::unlink(temporary.c_str());
    return fail("Failed to write output file: " + os_error_text(error));
  };
  // A write may take only part of the data: of 100000 bytes with 65536 taken, the remaining 34464
  // go into the next round.
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Synced before the rename, so that after a crash the final name does not stand for data that
  // never reached the disk.
  if (::fsync(file.fd) != 0) return abandon(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail("Failed to create output file: " + os_error_text(error));
  }
  return {};
}

// The first test recognises one file behind links or different spellings. The second compares path
// text when that gives no match, so "logs/../x.enc" equals "x.enc" even if neither exists.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

}  // namespace

// XOR undoes itself, so this serves both directions: 0x41 with key byte 0x6B gives 0x2A, and 0x2A
// with 0x6B gives 0x41 again. The early return also keeps the modulo from dividing by zero.
std::string xor_with_password(std::string_view data, std::string_view password) {
  if (password.empty()) return {};
  std::string out(data);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ password[i % password.size()]);
  return out;
}

Status encrypt_diagnostic_file(const fs::path& input, const fs::path& output, std::string_view password) {
  if (password.empty()) return fail(std::string(kEmptyPasswordText));
  auto zip = read_whole(input);
  if (!zip) {
    const auto& [step, text] = zip.error();
    return fail((step == Step::Open ? "Failed to open input file: " : "Failed to read input file: ") + text);
  }
  std::string text = std::string(kEncryptedHeader) + "\n" + base64_encode(xor_with_password(*zip, password));
  return write_output(output, text);
}

// stem() drops just the last extension, and the loop then strips each ".zip" left: "x.zip.zip.enc"
// becomes "x.zip". An input named "x.zip" maps to itself, which decrypt_diagnostic_file refuses.
fs::path decrypted_archive_path(const fs::path& input) {
  std::string name = input.stem().string();
  while (name.ends_with(".zip")) name.resize(name.size() - 4);
  name += ".zip";
  return input.has_parent_path() ? input.parent_path() / name : fs::path(name);
}

Result<std::string> decrypt_diagnostic_file(const fs::path& input, std::string_view password,
                                            const std::optional<fs::path>& output) {
  if (password.empty()) return fail(std::string(kEmptyPasswordText));
  auto content = read_whole(input);
  if (!content) {
    const auto& [step, text] = content.error();
    return fail((step == Step::Open ? "Failed to open encrypted file: " : "Failed to read encrypted file: ") + text);
  }
  // Runs before the header test, so a binary file is reported as a read failure and not as an
  // invalid format.
  if (auto valid = utf8::validate(*content); !valid) return fail("Failed to read encrypted file: " + valid.error());
  const std::string header = std::string(kEncryptedHeader) + "\n";
  std::string_view rest = *content;
  if (!rest.starts_with(header)) return fail("Invalid encrypted file format");
  while (rest.starts_with(header)) rest.remove_prefix(header.size());
  // A header with nothing behind it holds no archive; an empty result would pass for one.
  if (rest.empty()) return fail("Invalid encrypted file format");
  auto decoded = base64_decode(rest);
  if (!decoded) return fail("Failed to decode base64: " + decoded.error());
  const fs::path target = output.value_or(decrypted_archive_path(input));
  // Tested before writing because the rename in write_output would replace the encrypted input.
  if (same_file(target, input)) {
    return fail("Output path is the encrypted file itself: " + app::path_text(target));
  }
  if (auto written = write_output(target, xor_with_password(*decoded, password)); !written) {
    return fail(std::move(written).error());
  }
  return app::path_text(target);
}

}  // namespace tv::system
