#include "system/diagnostic_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/app_context.h"
#include "app/paths.h"
#include "config/settings_json.h"
#include "config/settings_manager.h"
#include "platform/dirs.h"
#include "system/diagnostic_crypto.h"
#include "system/diagnostic_info.h"
#include "utils/files.h"
#include "utils/time_format.h"
#include "utils/utf8.h"

namespace tv::system {

namespace fs = std::filesystem;

namespace {

// Every entry carries 1980-01-01 00:00:00 and the mode of a plain file, so archives of the same
// content compare equal.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kUnixFileMode = 0100644;

// Builds the archive in memory: the file is then written like every other file of the client, under a
// temporary name of the shared scheme (libzip's own temporary files would survive a kill unrecognised).
class ZipWriter {
 public:
  static Result<ZipWriter> create() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = nullptr;
    if (source != nullptr) {
      zip_source_keep(source);  // the bytes are read back after the archive is closed
      // libzip fills the table of source operations an open needs on its first call, without a lock: two first
      // opens at once can find it half made and take the buffer for read-only.
      static std::mutex opening;
      std::lock_guard lock(opening);
      archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    }
    if (archive == nullptr) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (source != nullptr) zip_source_free(source);
      return fail("Failed to create zip file: " + text);
    }
    zip_error_fini(&error);
    return ZipWriter(archive, source);
  }
  ZipWriter(ZipWriter&& other) noexcept
      : archive_(std::exchange(other.archive_, nullptr)), source_(std::exchange(other.source_, nullptr)),
        buffers_(std::move(other.buffers_)) {}
  ~ZipWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (source_ != nullptr) zip_source_free(source_);
  }

  // False when the entry could not be started; the content is kept until the archive is finished.
  bool add(const std::string& name, std::string content) {
    buffers_.push_back(std::move(content));
    const std::string& data = buffers_.back();
    zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
    if (source == nullptr) return false;
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 6);
    zip_file_set_dostime(archive_, i, kDosTime, kDosDate, 0);
    zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, kUnixFileMode << 16);
    return true;
  }

  // The finished archive's bytes.
  Result<std::string> finish() {
    if (zip_close(archive_) != 0) return fail(std::string("Failed to finish zip: ") + zip_strerror(archive_));
    archive_ = nullptr;
    buffers_.clear();
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_source_stat(source_, &info) < 0 || zip_source_open(source_) < 0) {
      return fail(std::string("Failed to finish zip: ") + zip_error_strerror(zip_source_error(source_)));
    }
    std::string bytes(static_cast<std::size_t>(info.size), '\0');
    const zip_int64_t read = zip_source_read(source_, bytes.data(), info.size);
    zip_source_close(source_);
    if (read < 0 || static_cast<zip_uint64_t>(read) != info.size) {
      return fail(std::string("Failed to finish zip: ") + zip_error_strerror(zip_source_error(source_)));
    }
    return bytes;
  }

 private:
  ZipWriter(zip_t* archive, zip_source_t* source) : archive_(archive), source_(source) {}
  zip_t* archive_;
  zip_source_t* source_;
  std::deque<std::string> buffers_;
};

bool has_log_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "log";
}

std::int64_t unix_seconds(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A moment as whole seconds and nanoseconds, so that any number of days back stays representable.
struct Moment {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  auto operator<=>(const Moment&) const = default;
};

std::uint64_t add_logs(ZipWriter& zip, const fs::path& folder, std::uint32_t days) {
  const SysTime now = system_clock().now();
  const std::int64_t now_seconds = unix_seconds(now);
  const Moment cutoff{now_seconds - static_cast<std::int64_t>(days) * 86400,
                      (now.time_since_epoch() - std::chrono::seconds(now_seconds)).count()};
  std::uint64_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (!has_log_extension(name)) continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && Moment{info.st_mtim.tv_sec, info.st_mtim.tv_nsec} < cutoff) continue;
    auto content = read_file(path);
    if (!content) continue;
    if (zip.add("logs/" + utf8::lossy(name), std::move(*content))) ++count;
  }
  return count;
}

// The settings as the store keeps them in settings.yaml, else in its backup when the file cannot be read, as the
// JSON the page exchanges; none when neither holds settings (a home that never saved any sends no entry). Only
// the settings themselves go out: keys the store does not know are dropped, and credentials live in the
// application data, never here.
std::optional<std::string> stored_settings_json(const fs::path& folder) {
  const config::SettingsManager store(folder);
  auto settings = store.read_settings_file(store.settings_path());
  if (!settings) settings = store.read_settings_file(store.backup_path());
  if (!settings) return std::nullopt;
  return config::write_user_settings(*settings);
}

// Writes the ZIP as "<stem>.zip", or "<stem>-2.zip", "<stem>-3.zip", ... when an earlier export of the same
// second holds the name (`encrypted`: or its ".zip.enc"); the path written.
Result<fs::path> write_new_archive(const fs::path& folder, const std::string& stem, std::string_view bytes,
                                   bool encrypted) {
  for (unsigned n = 1;; ++n) {
    const fs::path path = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".zip");
    std::error_code ec;
    if (encrypted && fs::exists(fs::symlink_status(fs::path(path.string() + ".enc"), ec))) continue;
    auto written = write_file_new(path, bytes, 0600);
    if (written) return path;
    if (written.error().code != EEXIST) return fail("Failed to create zip file: " + written.error().message);
  }
}

}  // namespace

nlohmann::ordered_json write_export_result(const DiagnosticExportResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["filePath"] = r.file_path;
  out["fileSize"] = r.file_size;
  out["encrypted"] = r.encrypted;
  out["fileCount"] = r.file_count;
  out["timestamp"] = r.timestamp;
  return out;
}

fs::path diagnostic_export_dir() {
  return platform::temp_dir() / (std::string(app::kProductName) + "-diagnostic");
}

std::optional<std::string> redact_settings_json(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_object()) {
    for (const char* key : {"token", "auth_data", "password", "api_key", "secret"}) value.erase(key);
    if (auto subscriptions = value.find("subscriptions"); subscriptions != value.end() && subscriptions->is_array()) {
      for (auto& item : *subscriptions) {
        if (item.is_object() && item.contains("url")) item["url"] = "[REDACTED]";
      }
    }
  }
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<DiagnosticExportResult> build_diagnostic_archive(const DiagnosticExportOptions& options) {
  auto app_dir = app::app_data_dir();
  if (!app_dir) return fail(app_dir.error().display());
  const fs::path log_folder = *app_dir / "logs";
  auto settings_dir = app::config_directory();
  if (!settings_dir) return fail(settings_dir.error().display());
  // An empty password would turn every archive into nothing while reporting it encrypted.
  if (options.password && options.password->empty()) return fail(std::string(kEmptyPasswordText));

  const SysTime started = system_clock().now();
  const fs::path folder = diagnostic_export_dir();
  // Our own folder only: created 0700, and refused when someone else owns a folder of that name.
  if (auto made = ensure_private_dir(folder); !made) {
    return fail("Failed to create temp directory: " + made.error().message);
  }
  auto zip = ZipWriter::create();
  if (!zip) return fail(std::move(zip).error());
  std::uint64_t count = 0;

  if (options.include_logs) count += add_logs(*zip, log_folder, options.log_days);

  if (options.include_config) {
    if (auto text = stored_settings_json(*settings_dir)) {
      if (auto document = redact_settings_json(*text)) {
        if (zip->add("config/settings.json", std::move(*document))) ++count;
      }
    }
  }

  if (options.include_system_info) {
    DiagnosticInfo info;
    info.system = collect_system_info();
    info.proxy_status = collect_proxy_status();
    info.app_version = std::string(app::kAppVersion);
    if (zip->add("diagnostic.json", write_diagnostic_info(info).dump(2))) ++count;

    nlohmann::json metadata = nlohmann::json::object();
    metadata["appVersion"] = std::string(app::kAppVersion);
    metadata["encrypted"] = options.password.has_value();
    metadata["exportTime"] = format_rfc3339_local(started);
    metadata["logDays"] = options.log_days;
    if (zip->add("metadata.json", metadata.dump())) ++count;
  }

  // A ZIP without entries would not even be written; nothing to export is a failure, not an empty success.
  if (count == 0) return fail("Failed to finish zip: nothing could be added to the archive");
  auto bytes = zip->finish();
  if (!bytes) return fail(std::move(bytes).error());

  const std::string stem = std::string(app::kProductName) + "-diagnostic-" + format_local(started, "%Y%m%d_%H%M%S");
  // The name is taken and written in one step, so an export never replaces another one's archive.
  static std::mutex naming;
  std::lock_guard lock(naming);
  auto zip_path = write_new_archive(folder, stem, *bytes, options.password.has_value());
  if (!zip_path) return fail(std::move(zip_path).error());

  fs::path final_path = *zip_path;
  if (options.password) {
    const fs::path encrypted = fs::path(zip_path->string() + ".enc");
    if (auto status = encrypt_diagnostic_file(*zip_path, encrypted, *options.password); !status) {
      return fail(std::move(status).error());
    }
    std::error_code ignored;
    fs::remove(*zip_path, ignored);
    final_path = encrypted;
  }

  std::error_code ec;
  const auto size = fs::file_size(final_path, ec);
  DiagnosticExportResult result;
  result.file_path = app::path_text(final_path);
  result.file_size = ec ? 0 : static_cast<std::uint64_t>(size);
  result.encrypted = options.password.has_value();
  result.file_count = count;
  result.timestamp = unix_seconds(started);
  return result;
}

}  // namespace tv::system
