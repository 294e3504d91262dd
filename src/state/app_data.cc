/*
 * Keeps one document in memory and stores it as a file: the mark "QAPP", then the Base64 text of
 * the JSON XOR-ed with the profile's key. It is read on first use and again when the file's path
 * changes. `io_` serialises loading and saving, while `data_mutex_` guards the document; where
 * both are needed, `io_` is taken first. update() and set() hold `io_` while calling load_once(),
 * which locks it again, so it has to be a recursive mutex.
 */
#include "state/app_data.h"

#include <cerrno>
#include <cstdio>

#include "app/app_handle.h"
#include "app/logging.h"
#include "app/paths.h"
#include "platform/dirs.h"
#include "tv_profile.h"
#include "utils/base64.h"
#include "utils/files.h"
#include "utils/json_reader.h"
#include "utils/utf8.h"

namespace tv::state {
namespace {

constexpr const char* kTarget = "tessavorn::state::app_data";
constexpr std::string_view kMark = "QAPP";
constexpr std::string_view kSetAsideSuffix = ".unreadable";
static_assert(profile::appdata_key.size() == 32, "the application-data key is 32 bytes");
static_assert(profile::appdata_file_name.size() == 12, "the application-data file name is 12 characters");

std::string xor_with_key(std::string_view bytes) {
  std::string out(bytes);
  const std::string_view key = profile::appdata_key;
  // XOR undoes itself, so the same function serves writing and reading. The 32-byte key repeats:
  // byte 32 meets key[0] again.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

std::string path_field(const std::filesystem::path& path) { return app::path_text(path); }

}  // namespace

std::filesystem::path app_data_file_path() {
  const std::filesystem::path name{std::string(profile::appdata_file_name)};
  if (auto dir = app::app_data_dir()) return *dir / name;
  const auto local = platform::local_data_dir();
  return local.value_or(std::filesystem::path(".")) / "com.lumeth.quorvane" / name;
}

std::string write_app_data_json(const EncryptedAppData& data) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["version"] = data.version;
  // Missing credentials are written as null, so the field is present in either case.
  doc["credentials"] = data.credentials ? write_auth_credentials(*data.credentials) : nlohmann::ordered_json(nullptr);
  doc["state"] = write_state_file(data.state);
  return doc.dump();
}

std::string scramble_app_data(std::string_view json_bytes) {
  return std::string(kMark) + base64_encode(xor_with_key(json_bytes));
}

AppResult<EncryptedAppData> decode_app_data_file(std::string_view content) {
  if (auto text = utf8::validate(content); !text)
    return fail(app::AppError::runtime("读取加密文件失败: " + text.error()));
  // Content shorter than the four-byte mark is refused here, before the rest is taken as Base64.
  if (content.size() < kMark.size() || content.substr(0, kMark.size()) != kMark)
    return fail(app::AppError::runtime("无效的加密文件格式"));
  auto decoded = base64_decode(content.substr(kMark.size()));
  if (!decoded) return fail(app::AppError::runtime("Base64 解码失败: " + decoded.error()));
  // The XOR step cannot report damage; bytes that decode to nonsense are noticed only when they
  // fail to parse here.
  auto data = json::read_text<EncryptedAppData>(xor_with_key(*decoded));
  if (!data) return fail(app::AppError::config_invalid("解析数据失败: " + data.error()));
  return std::move(data).value();
}

AppDataStore::AppDataStore() { data_.state = new_state_file_content(); }

Result<void, AppDataStore::LoadError> AppDataStore::load_once() {
  std::lock_guard io(io_);
  const auto path = app_data_file_path();
  // `loaded_from_` is set only after a load that succeeded or found no file, so a failed load is
  // tried again on the next call.
  if (loaded_from_ == path) return {};
  if (loaded_from_) {
    // The document is the file's it was read from: another application folder starts from the start values
    // and reads its own, so one folder's sign-in is never written into another's file.
    std::unique_lock lock(data_mutex_);
    data_ = EncryptedAppData{};
    data_.state = new_state_file_content();
    loaded_from_.reset();
  }
  remove_stale_temporaries_once(path);
  auto content = read_file(path);
  if (!content) {
    // A missing file is an ordinary first start and counts as loaded. Other read errors do not,
    // since the file may hold data that a later save would overwrite.
    if (!content.error().not_found()) {
      return fail(LoadError{LoadFault::Unreadable,
                            app::AppError::runtime("读取加密文件失败: " + content.error().message)});
    }
    TV_LOG_INFO(kTarget, "No existing data, using default", {"path", path_field(path)});
    loaded_from_ = path;
    return {};
  }
  // Decoded into a local first: readers are not held up meanwhile, and a bad file leaves the
  // document in memory as it was.
  auto data = decode_app_data_file(*content);
  if (!data) return fail(LoadError{LoadFault::Undecodable, std::move(data).error()});
  {
    std::unique_lock lock(data_mutex_);
    data_ = std::move(data).value();
  }
  TV_LOG_INFO(kTarget, "Encrypted app data loaded", {"path", path_field(path)});
  loaded_from_ = path;
  return {};
}

AppResult<void> AppDataStore::ensure_loaded() {
  auto loaded = load_once();
  if (!loaded) return fail(std::move(loaded.error().error));
  return {};
}

AppResult<void> AppDataStore::save() {
  std::lock_guard io(io_);
  return save_locked();
}

AppResult<void> AppDataStore::save_locked() {
  const auto path = app_data_file_path();
  if (auto made = ensure_dir(path.parent_path(), 0700); !made)
    return fail(app::AppError::runtime("创建目录失败: " + made.error().message));
  std::string text;
  {
    // Readers may go on while the text is built, and the lock is gone before the disk write;
    // `io_`, held by the caller, keeps other saves out.
    std::shared_lock lock(data_mutex_);
    text = scramble_app_data(write_app_data_json(data_));
  }
  if (auto written = write_file_atomic(path, text, 0600); !written)
    return fail(app::AppError::runtime("写入加密文件失败: " + written.error().message));
  TV_LOG_DEBUG(kTarget, "Encrypted app data saved", {"path", path_field(path)});
  return {};
}

EncryptedAppData AppDataStore::snapshot() const {
  // The copy is made under the lock, so the caller gets one consistent state and can use it
  // without locking.
  std::shared_lock lock(data_mutex_);
  return data_;
}

AppResult<void> AppDataStore::update(const std::function<void(EncryptedAppData&)>& change) {
  // Held over load, change and save, so no other update can come between them. If the save fails,
  // the change stays in memory.
  std::lock_guard io(io_);
  if (auto loaded = ensure_loaded(); !loaded) return loaded;
  {
    std::unique_lock lock(data_mutex_);
    // Runs under the exclusive lock, so `change` must not call back into the store: get() or
    // snapshot() would wait for this same lock.
    change(data_);
  }
  return save_locked();
}

std::optional<std::string> AppDataStore::get(std::string_view key) {
  // A failed load is only logged; the lookup then uses whatever the document in memory holds.
  if (auto loaded = load_once(); !loaded)
    TV_LOG_WARN(kTarget, "Failed to load app data: " + loaded.error().error.display());
  std::shared_lock lock(data_mutex_);
  const auto& metadata = data_.state.metadata;
  auto found = metadata.find(std::string(key));
  if (found == metadata.end()) return std::nullopt;
  return found->second;
}

AppResult<void> AppDataStore::set(std::string_view key, std::string_view value) {
  std::lock_guard io(io_);
  if (auto loaded = load_once(); !loaded) {
    // A file that could not be read may still be intact, so the write is refused. One that was
    // read but not decoded is moved aside and replaced.
    if (loaded.error().fault == LoadFault::Unreadable) return fail(std::move(loaded.error().error));
    TV_LOG_WARN(kTarget, "Replacing unreadable app data: " + loaded.error().error.display());
    if (auto moved = set_aside_unreadable_file(); !moved) return moved;
    // The path is now free, so this load finds no file and marks the store as loaded; without it
    // the next call would load again over the value set below.
    if (auto reloaded = ensure_loaded(); !reloaded) return reloaded;
  }
  {
    std::unique_lock lock(data_mutex_);
    data_.state.metadata.insert_or_assign(std::string(key), std::string(value));
    data_.state.updated_at = now_utc();
  }
  return save_locked();
}

AppResult<void> AppDataStore::set_aside_unreadable_file() {
  const auto path = app_data_file_path();
  auto aside = path;
  aside += std::string(kSetAsideSuffix);
  // rename() replaces an earlier set-aside file, so just the latest one is kept.
  if (std::rename(path.c_str(), aside.c_str()) != 0)
    return fail(app::AppError::runtime("写入加密文件失败: " + os_error_text(errno)));
  return {};
}

AppDataStore& app_data_store() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive at once.
  static AppDataStore store;
  return store;
}

std::optional<std::string> app_data_get(std::string_view key) { return app_data_store().get(key); }

AppResult<void> app_data_set(std::string_view key, std::string_view value) {
  return app_data_store().set(key, value);
}

}  // namespace tv::state
