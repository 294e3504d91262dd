#include "system/geoip.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "app/app_context.h"
#include "app/logging.h"
#include "app/paths.h"
#include "platform/dirs.h"
#include "utils/files.h"

namespace tv::system {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tessavorn::utils::geoip";

std::shared_mutex reader_mutex;
std::shared_ptr<const GeoipDatabase> reader;

// "Exists" as the database cares: its metadata can be read.
bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> program_dir() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

Result<std::shared_ptr<const GeoipDatabase>> GeoipDatabase::open(const fs::path& file) {
  const auto failed = [](const std::string& why) { return fail("Failed to open GeoIP database: " + why); };
  auto bytes = read_file(file);
  if (!bytes) return failed(bytes.error().message);
  // The reader maps a file; an anonymous in-memory copy keeps lookups off the disk and safe from
  // later changes to the file.
  std::shared_ptr<GeoipDatabase> db(new GeoipDatabase());
  db->memory_fd_ = memfd_create("geoip.metadb", MFD_CLOEXEC);
  if (db->memory_fd_ < 0) return failed(os_error_text(errno));
  const std::string& data = *bytes;
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(db->memory_fd_, data.data() + done, data.size() - done);
    if (n <= 0) return failed(os_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  const std::string fd_path = "/proc/self/fd/" + std::to_string(db->memory_fd_);
  const int status = MMDB_open(fd_path.c_str(), MMDB_MODE_MMAP, &db->mmdb_);
  if (status != MMDB_SUCCESS) return failed(MMDB_strerror(status));
  db->opened_ = true;
  return std::shared_ptr<const GeoipDatabase>(std::move(db));
}

GeoipDatabase::~GeoipDatabase() {
  if (opened_) MMDB_close(&mmdb_);
  if (memory_fd_ >= 0) ::close(memory_fd_);
}

std::string GeoipDatabase::database_type() const {
  return mmdb_.metadata.database_type ? mmdb_.metadata.database_type : "";
}

std::optional<fs::path> geoip_database_path() {
  if (auto dir = app::app_data_dir()) return *dir / kGeoipFileName;
  if (auto roaming = platform::roaming_data_dir()) return *roaming / app::kProductName / kGeoipFileName;
  return std::nullopt;
}

std::optional<fs::path> bundled_geoip_database() { return bundled_geoip_database_in(program_dir().value_or(fs::path())); }

std::optional<fs::path> bundled_geoip_database_in(const fs::path& program_dir) {
  if (!program_dir.empty() && metadata_readable(program_dir / kGeoipFileName)) return program_dir / kGeoipFileName;
  if (const char* dev = std::getenv(kDevDirVariable); dev && *dev) {
    const auto file = fs::path(dev) / "resources" / kGeoipFileName;
    if (metadata_readable(file)) return file;
  }
  return std::nullopt;
}

Status ensure_geoip_database() { return ensure_geoip_database_at(geoip_database_path(), bundled_geoip_database()); }

Status ensure_geoip_database_at(const std::optional<fs::path>& destination, const std::optional<fs::path>& bundled) {
  if (!destination || metadata_readable(*destination)) return {};
  if (!bundled) {
    TV_LOG_WARN(kTarget, "[GeoIP] Bundled geoip.metadb not found, skip copy");
    return {};
  }
  if (auto made = ensure_dir(destination->parent_path(), 0700); !made) {
    return fail("Failed to create geoip dir: " + made.error().message);
  }
  // Written whole under a temporary name, so a failed copy never leaves a broken working copy behind.
  auto bytes = read_file(*bundled);
  if (!bytes) return fail("Failed to copy geoip.metadb: " + bytes.error().message);
  if (auto written = write_file_atomic(*destination, *bytes, 0600); !written) {
    return fail("Failed to copy geoip.metadb: " + written.error().message);
  }
  TV_LOG_INFO(kTarget, "[GeoIP] Copied bundled geoip.metadb to " + app::path_text(*destination));
  return {};
}

Result<bool> open_geoip_database() { return open_geoip_database_at(geoip_database_path()); }

Result<bool> open_geoip_database_at(const std::optional<fs::path>& path) {
  if (!path) return false;
  if (!metadata_readable(*path)) {
    TV_LOG_DEBUG(kTarget, "[GeoIP] Database not found at " + app::path_text(*path));
    return false;
  }
  auto db = GeoipDatabase::open(*path);
  if (!db) return fail(db.error());
  TV_LOG_INFO(kTarget, "[GeoIP] Loaded database from " + app::path_text(*path) + ", type: " + (*db)->database_type());
  std::unique_lock lock(reader_mutex);
  reader = std::move(db.value());
  return true;
}

std::shared_ptr<const GeoipDatabase> geoip_reader() {
  std::shared_lock lock(reader_mutex);
  return reader;
}

void reset_geoip_reader_for_tests() {
  std::unique_lock lock(reader_mutex);
  reader.reset();
}

}  // namespace tv::system
