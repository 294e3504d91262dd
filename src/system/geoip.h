// The country database: the working copy of "geoip.metadb" in the application directory, copied from
// the one shipped beside the program, and the process-wide slot holding it once opened.
#pragma once

#include <maxminddb.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::system {

inline constexpr const char* kGeoipFileName = "geoip.metadb";
// Development fallback: <this folder>/resources/geoip.metadb.
inline constexpr const char* kDevDirVariable = "TESSAVORN_DEV_DIR";

// One opened database, held in memory.
class GeoipDatabase {
 public:
  static Result<std::shared_ptr<const GeoipDatabase>> open(const std::filesystem::path& file);
  ~GeoipDatabase();

  GeoipDatabase(const GeoipDatabase&) = delete;
  GeoipDatabase& operator=(const GeoipDatabase&) = delete;

  const MMDB_s& mmdb() const { return mmdb_; }
  std::string database_type() const;

 private:
  GeoipDatabase() = default;
  MMDB_s mmdb_{};
  int memory_fd_ = -1;
  bool opened_ = false;
};

// The working copy: <app dir>/geoip.metadb, else <roaming>/Tessavorn/geoip.metadb, else none.
std::optional<std::filesystem::path> geoip_database_path();

// The shipped copy: beside the program, else under the development folder; none when neither exists.
std::optional<std::filesystem::path> bundled_geoip_database();
std::optional<std::filesystem::path> bundled_geoip_database_in(const std::filesystem::path& program_dir);

// Copies the shipped copy into place when no working copy exists. Failure texts:
// "Failed to create geoip dir: ..." and "Failed to copy geoip.metadb: ...".
Status ensure_geoip_database();
Status ensure_geoip_database_at(const std::optional<std::filesystem::path>& destination,
                                const std::optional<std::filesystem::path>& bundled);

// Opens the working copy into the process-wide slot: true when loaded, false when there is no file.
// A damaged file fails with "Failed to open GeoIP database: ..." and leaves the slot as it was.
Result<bool> open_geoip_database();
Result<bool> open_geoip_database_at(const std::optional<std::filesystem::path>& path);

// The database in the slot, or null while none has been loaded.
std::shared_ptr<const GeoipDatabase> geoip_reader();

// The upper-case country code of an address text (dotted IPv4 or IPv6, nothing else), answered from the
// slot; opens the working copy first while the slot is empty. Never fails: any problem gives none.
std::optional<std::string> geoip_country_code(std::string_view ip);
// The same lookup in one given database.
std::optional<std::string> country_code_in(const GeoipDatabase& db, std::string_view ip);

// Test hook: empty the slot.
void reset_geoip_reader_for_tests();

}  // namespace tv::system
