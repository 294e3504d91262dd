/*
 * Locates the stored subscription and returns its text, converting the encrypted form on the way.
 * Plain content is checked as UTF-8 and returned without touching the file. Marked content is
 * decrypted, checked the same way and written back before it is returned, so both paths yield
 * valid UTF-8. Failures become runtime errors made of a fixed head and the underlying detail.
 */
#include "state/subscription_file.h"

#include <cerrno>

#include <sys/stat.h>

#include "app/logging.h"
#include "app/paths.h"
#include "platform/dirs.h"
#include "state/legacy_cipher.h"
#include "utils/files.h"
#include "utils/utf8.h"

namespace tv::state {
namespace {

constexpr const char* kTarget = "tessavorn::state::subscription";
constexpr const char* kFileName = "sub.yaml";

app::AppError subscription_error(std::string_view head, std::string_view detail) {
  return app::AppError::runtime(std::string(head) + std::string(detail));
}

// The path in quotes with each backslash doubled, as the debug record shows it.
std::string quoted(const std::filesystem::path& path) {
  // A quote inside the path is escaped as well: a"b is shown as "a\"b".
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::filesystem::path subscription_file_path() {
  if (auto dir = app::app_data_dir()) return *dir / kFileName;
  if (auto roaming = platform::roaming_data_dir()) return *roaming / "tessavorn" / kFileName;
  return std::filesystem::path(".") / kFileName;
}

Result<std::optional<std::string>, app::AppError> read_subscription_file() {
  return read_subscription_file(subscription_file_path());
}

Result<std::optional<std::string>, app::AppError> read_subscription_file(const std::filesystem::path& path) {
  TV_LOG_DEBUG(kTarget, "Loading subscription from: " + quoted(path));
  remove_stale_temporaries_once(path);
  // Kept beyond the existence test: its mode bits decide below whether the file may be rewritten.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>{};
  auto content = read_file(path, kMaxSubscriptionBytes);
  if (!content) return fail(subscription_error("读取订阅失败: ", content.error().message));

  if (!has_legacy_mark(*content)) {
    if (auto text = utf8::validate(*content); !text) return fail(subscription_error("订阅内容编码错误: ", text.error()));
    return std::optional<std::string>(std::move(content).value());
  }

  TV_LOG_DEBUG(kTarget, "Converting encrypted subscription to plaintext");
  auto plain = decrypt_legacy_subscription(*content);
  if (!plain) return fail(subscription_error("解密失败: ", plain.error()));
  // Checked before the rewrite, because the rewrite replaces the only encrypted copy; text that is
  // not UTF-8 must not take its place.
  if (auto text = utf8::validate(*plain); !text) return fail(subscription_error("订阅内容编码错误: ", text.error()));
  // The rewrite replaces the file by rename, which would ignore a read-only file; honour it as an in-place
  // write would.
  if ((info.st_mode & S_IWUSR) == 0) return fail(subscription_error("转换订阅文件失败: ", os_error_text(EACCES)));
  // Mode 0600 keeps the now readable text to its owner. Later reads find plain content and take
  // the branch above.
  if (auto written = write_file_atomic(path, *plain, 0600); !written)
    return fail(subscription_error("转换订阅文件失败: ", written.error().message));
  return std::optional<std::string>(std::move(plain).value());
}

}  // namespace tv::state
