/*
 * Finds the country of an IP address in a local MaxMind DB file and manages that file's working
 * copy. The ensure functions put the bundled copy in place, the open functions load it into a
 * process-wide slot, and a lookup parses the address, takes the slot's database and reduces the
 * found record to a country code. The lock guards just the slot's pointer, so lookups walk the
 * database without holding it. Functions taking explicit paths or a database do the work; their
 * plain counterparts supply the defaults.
 */
#include "system/geoip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/logging.h"
#include "app/paths.h"
#include "events/text_case.h"
#include "platform/dirs.h"
#include "system/unicode_trim.h"
#include "utils/files.h"

namespace tv::system {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tessavorn::utils::geoip";

std::shared_mutex reader_mutex;
// Guarded by reader_mutex and null until a load succeeds. A reload replaces the pointer and never
// changes the database behind it, so earlier holders keep a valid one.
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

using Value = nlohmann::json;

// Builds one decoded value from the flattened list, advancing `at`. Byte strings and 128-bit numbers
// have no use here and become null; signed numbers stay signed so they never pass as letter codes.
Value to_value(MMDB_entry_data_list_s*& at) {
  // Ends the walk quietly if the list runs out before a container has all its items.
  if (at == nullptr) return nullptr;
  const MMDB_entry_data_s data = at->entry_data;
  at = at->next;
  switch (data.type) {
    // The library's strings are not NUL-terminated, so the length has to come from data_size.
    case MMDB_DATA_TYPE_UTF8_STRING: return std::string(data.utf8_string, data.data_size);
    case MMDB_DATA_TYPE_DOUBLE: return data.double_value;
    case MMDB_DATA_TYPE_FLOAT: return static_cast<double>(data.float_value);
    // Widened as unsigned so that ascii_letter, which accepts unsigned numbers alone, can
    // recognise letter codes.
    case MMDB_DATA_TYPE_UINT16: return static_cast<std::uint64_t>(data.uint16);
    case MMDB_DATA_TYPE_UINT32: return static_cast<std::uint64_t>(data.uint32);
    case MMDB_DATA_TYPE_UINT64: return static_cast<std::uint64_t>(data.uint64);
    case MMDB_DATA_TYPE_INT32: return static_cast<std::int64_t>(data.int32);
    case MMDB_DATA_TYPE_BOOLEAN: return data.boolean;
    case MMDB_DATA_TYPE_ARRAY: {
      // Items follow their container in the flat list, and each recursive call moves `at` past one
      // whole item, however deeply nested.
      Value list = Value::array();
      for (std::uint32_t i = 0; i < data.data_size; ++i) list.push_back(to_value(at));
      return list;
    }
    case MMDB_DATA_TYPE_MAP: {
      Value map = Value::object();
      for (std::uint32_t i = 0; i < data.data_size; ++i) {
        // A map of two pairs is stored as key, value, key, value, so the key must be decoded
        // first, in its own statement. The value is consumed even when the key is not a string;
        // otherwise the following pairs would be misread.
        Value key = to_value(at);
        Value item = to_value(at);
        if (key.is_string()) map[key.get<std::string>()] = std::move(item);
      }
      return map;
    }
    default: return nullptr;
  }
}

// A text that is a two-byte code once trimmed, in upper case.
std::optional<std::string> two_byte_code(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto trimmed = trim_unicode_space(value.get_ref<const std::string&>());
  // Counts bytes after trimming: " de " gives "DE", while "DEU" gives none.
  if (trimmed.size() != 2) return std::nullopt;
  return events::to_upper(trimmed);
}

bool ascii_letter(const Value& v) {
  if (!v.is_number_unsigned()) return false;
  const auto c = v.get<std::uint64_t>();
  return c < 256 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// The general rule for a record of any shape.
std::optional<std::string> code_from_value(const Value& value) {
  if (value.is_string()) return two_byte_code(value);
  if (value.is_array()) {
    // The first item that yields a code wins, so ["x", "de"] gives "DE".
    for (const auto& item : value) {
      if (auto code = code_from_value(item)) return code;
    }
    // Reached when no item is a code by itself. Two numbers may then spell one: [100, 101] reads
    // as "de" and gives "DE".
    if (value.size() == 2 && ascii_letter(value[0]) && ascii_letter(value[1])) {
      const std::string pair{static_cast<char>(value[0].get<std::uint64_t>()),
                             static_cast<char>(value[1].get<std::uint64_t>())};
      return events::to_upper(pair);
    }
    return std::nullopt;
  }
  if (value.is_object()) {
    // The order sets the precedence, and a key whose value yields no code falls through to the
    // next. Values may be nested: {"country": {"code": "fr"}} gives "FR".
    for (const char* key : {"country", "country_code", "code"}) {
      if (auto it = value.find(key); it != value.end()) {
        if (auto code = code_from_value(*it)) return code;
      }
    }
  }
  return std::nullopt;
}

// Databases whose records are the code itself, in one of several shapes.
std::optional<std::string> code_from_code_record(const Value& record) {
  // An empty array passes this test too; it yields nothing here and none from the general rule
  // below.
  if (record.is_array() && std::all_of(record.begin(), record.end(), [](const Value& v) { return v.is_string(); })) {
    for (const auto& item : record) {
      if (auto code = two_byte_code(item)) return code;
    }
  }
  if (record.is_string()) {
    if (auto code = two_byte_code(record)) return code;
  }
  return code_from_value(record);
}

// GeoIP2 / GeoLite2 country records: country.iso_code as stored, in upper case.
std::optional<std::string> code_from_country_record(const Value& record) {
  // Stricter than code_from_value: just this one path is read, with no trimming or length test,
  // and any missing or wrongly typed part gives none.
  if (!record.is_object()) return std::nullopt;
  const auto country = record.find("country");
  if (country == record.end()) return std::nullopt;
  if (!country->is_object()) return std::nullopt;
  const auto iso = country->find("iso_code");
  if (iso == country->end() || !iso->is_string()) return std::nullopt;
  return events::to_upper(iso->get_ref<const std::string&>());
}

// Strict address forms: a dotted quad or an IPv6 text, the whole text.
bool parse_address(std::string_view text, sockaddr_storage& out) {
  const std::string ip(text);
  if (ip.find('\0') != std::string::npos) return false;
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<const GeoipDatabase>> GeoipDatabase::open(const fs::path& file) {
  const auto failed = [](const std::string& why) { return fail("Failed to open GeoIP database: " + why); };
  // The reader maps a file; an anonymous in-memory copy keeps lookups off the disk and safe from
  // later changes to the file.
  std::shared_ptr<GeoipDatabase> db(new GeoipDatabase());
  // Stored in the object at once, so each early return below lets the destructor release the
  // descriptor.
  db->memory_fd_ = memfd_create("geoip.metadb", MFD_CLOEXEC);
  if (db->memory_fd_ < 0) return failed(os_error_text(errno));
  if (auto copied = copy_file_into(file, db->memory_fd_); !copied) return failed(copied.error().message);
  // MMDB_open takes a path, not a descriptor, so the in-memory copy is reached through its /proc
  // entry.
  const std::string fd_path = "/proc/self/fd/" + std::to_string(db->memory_fd_);
  const int status = MMDB_open(fd_path.c_str(), MMDB_MODE_MMAP, &db->mmdb_);
  if (status != MMDB_SUCCESS) return failed(MMDB_strerror(status));
  // Set only after success, because the destructor must not call MMDB_close on a database that
  // never opened.
  db->opened_ = true;
  return std::shared_ptr<const GeoipDatabase>(std::move(db));
}

GeoipDatabase::~GeoipDatabase() {
  if (opened_) MMDB_close(&mmdb_);
  if (memory_fd_ >= 0) ::close(memory_fd_);
}

std::string GeoipDatabase::database_type() const {
  // A null type becomes an empty string, since building a std::string from null is undefined.
  // country_code_in then uses the country-record rule.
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
  // A variable that is set but empty counts as unset; otherwise the path would become relative to
  // the current folder.
  if (const char* dev = std::getenv(kDevDirVariable); dev && *dev) {
    const auto file = fs::path(dev) / "resources" / kGeoipFileName;
    if (metadata_readable(file)) return file;
  }
  return std::nullopt;
}

Status ensure_geoip_database() { return ensure_geoip_database_at(geoip_database_path(), bundled_geoip_database()); }

Status ensure_geoip_database_at(const std::optional<fs::path>& destination, const std::optional<fs::path>& bundled) {
  // An existing working copy is kept even when the bundled one differs. Having no destination
  // counts as success too.
  if (!destination || metadata_readable(*destination)) return {};
  // A missing bundled copy is logged but is not a failure; the open step then reports that there
  // is no database.
  if (!bundled) {
    TV_LOG_WARN(kTarget, "[GeoIP] Bundled geoip.metadb not found, skip copy");
    return {};
  }
  if (auto made = ensure_dir(destination->parent_path(), 0700); !made) {
    return fail("Failed to create geoip dir: " + made.error().message);
  }
  // Written whole under a temporary name, so a failed copy never leaves a broken working copy behind.
  if (auto copied = copy_file_atomic(*bundled, *destination, 0600); !copied) {
    return fail("Failed to copy geoip.metadb: " + copied.error().message);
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
  // Loaded before the lock is taken, so copying the file does not block lookups, and a failure
  // returns with the slot untouched.
  auto db = GeoipDatabase::open(*path);
  if (!db) return fail(db.error());
  TV_LOG_INFO(kTarget, "[GeoIP] Loaded database from " + app::path_text(*path) + ", type: " + (*db)->database_type());
  std::unique_lock lock(reader_mutex);
  reader = std::move(db.value());
  return true;
}

std::shared_ptr<const GeoipDatabase> geoip_reader() {
  std::shared_lock lock(reader_mutex);
  // The pointer is copied while the lock is still held; the caller's copy then keeps the database
  // alive on its own.
  return reader;
}

std::optional<std::string> country_code_in(const GeoipDatabase& db, std::string_view ip) {
  sockaddr_storage address{};
  if (!parse_address(ip, address)) return std::nullopt;
  int error = MMDB_SUCCESS;
  MMDB_lookup_result_s found =
      MMDB_lookup_sockaddr(&db.mmdb(), reinterpret_cast<const sockaddr*>(&address), &error);
  if (error != MMDB_SUCCESS || !found.found_entry) return std::nullopt;
  MMDB_entry_data_list_s* list = nullptr;
  // A failed call can leave a partial list behind, so the list is freed on this path as well.
  if (MMDB_get_entry_data_list(&found.entry, &list) != MMDB_SUCCESS || list == nullptr) {
    MMDB_free_entry_data_list(list);
    return std::nullopt;
  }
  // to_value moves its argument forward, so a second pointer does the walking and `list` keeps the
  // head for freeing. The record owns copies of its strings and stays valid afterwards.
  MMDB_entry_data_list_s* at = list;
  const Value record = to_value(at);
  MMDB_free_entry_data_list(list);
  const std::string type = db.database_type();
  // These two types store the code directly in the record; any other type is read as a
  // GeoIP2-style country record.
  if (type == "Meta-geoip0" || type == "sing-geoip") return code_from_code_record(record);
  return code_from_country_record(record);
}

std::optional<std::string> geoip_country_code(std::string_view ip) {
  sockaddr_storage address{};
  // Checked before the slot, so a malformed address never causes the database to be loaded.
  if (!parse_address(ip, address)) return std::nullopt;
  auto db = geoip_reader();
  // The open result is ignored because the slot itself shows whether it worked. While the slot
  // stays empty, each lookup with a valid address tries again, so a file that appears later is
  // picked up.
  if (!db) {
    (void)open_geoip_database();
    db = geoip_reader();
    if (!db) return std::nullopt;
  }
  // Holding the database keeps it alive for the walk even when a newer one is swapped in meanwhile.
  return country_code_in(*db, ip);
}

// Callers already holding the database keep it; the next lookup opens the working copy again.
void reset_geoip_reader_for_tests() {
  std::unique_lock lock(reader_mutex);
  reader.reset();
}

}  // namespace tv::system
