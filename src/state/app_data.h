// The stored application data: the encrypted data file, the stored sign-in and the subscription file.
//
// The encrypted application-data store: one document (stored sign-in, state record, metadata map) kept in
// a scrambled file in the application directory, loaded once and written whole on each change.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/errors.h"
#include "state/auth_credentials.h"
#include "state/state_file.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::state {

template <class T>
using AppResult = Result<T, app::AppError>;

struct EncryptedAppData {
  std::uint32_t version = 1;
  std::optional<AuthCredentials> credentials;
  StateFileContent state;
};

inline auto json_record(json::RecordTag<EncryptedAppData>) {
  using json::field;
  return json::record<EncryptedAppData>("EncryptedAppData", field("version", &EncryptedAppData::version),
                                        field("credentials", &EncryptedAppData::credentials),
                                        field("state", &EncryptedAppData::state));
}

// <application directory>/<file name>; before setup (or without the roaming folder) the local data folder
// (else ".") joined with "com.lumeth.quorvane". Creates nothing.
std::filesystem::path app_data_file_path();

// The compact JSON document, keys in their fixed order.
std::string write_app_data_json(const EncryptedAppData& data);
// "QAPP" + Base64 of the bytes XORed with the store's key.
std::string scramble_app_data(std::string_view json_bytes);
// The reverse of the two above, with the failure texts of a malformed file.
AppResult<EncryptedAppData> decode_app_data_file(std::string_view content);

class AppDataStore {
 public:
  AppDataStore();

  // Reads the file once (once per file, should the application folder change): a missing file leaves the start
  // values; a failed read leaves everything as it was and the next call tries again.
  AppResult<void> ensure_loaded();
  // Writes the whole document (a temporary file renamed over the old one, mode 0600).
  AppResult<void> save();

  // A copy of the document, read under the lock.
  EncryptedAppData snapshot() const;
  // Loads the file first; then changes the document under the lock and saves it. A failed load is returned
  // and nothing changes. A failed save keeps the change in memory.
  AppResult<void> update(const std::function<void(EncryptedAppData&)>& change);

  // The metadata map. get never fails (a failed load reads as the start values); set loads the file first
  // and saves it before it returns.
  std::optional<std::string> get(std::string_view key);
  AppResult<void> set(std::string_view key, std::string_view value);

 private:
  enum class LoadFault { Unreadable, Undecodable };
  struct LoadError {
    LoadFault fault;
    app::AppError error;
  };
  Result<void, LoadError> load_once();
  AppResult<void> save_locked();
  // Moves a file that cannot be decoded out of the way so that a save never destroys what it holds.
  AppResult<void> set_aside_unreadable_file();

  std::recursive_mutex io_;             // orders load -> change -> save sequences and the file work
  mutable std::shared_mutex data_mutex_;
  EncryptedAppData data_;
  std::optional<std::filesystem::path> loaded_from_;  // the file the document was read from; guarded by io_
};

// The process-wide store, made on first use.
AppDataStore& app_data_store();

std::optional<std::string> app_data_get(std::string_view key);
AppResult<void> app_data_set(std::string_view key, std::string_view value);

}  // namespace tv::state
