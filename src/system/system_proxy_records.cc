#include "system/system_proxy_records.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <set>

#include "app/logging.h"
#include "core/core_record.h"
#include "state/app_data.h"
#include "system/proxy_keys.h"
#include "system/system_proxy.h"
#include "utils/time_format.h"

namespace tv::system {

namespace {

using nlohmann::json;
using platform::ProxyAddress;
using platform::ProxyError;

constexpr const char* kTarget = "tessavorn::system::proxy";
constexpr const char* kDescriptionPrefix = "System proxy set to ";
// A loopback connection is answered or refused at once; this only bounds a stuck one.
constexpr int kListenerProbeMs = 500;

bool is_open_proxy_record(const state::ModificationRecord& record) {
  return record.modification_type.kind == state::ModificationKind::SystemProxy && !record.restored;
}

json parsed_object(const std::optional<std::string>& text) {
  if (!text) return json::object();
  auto value = json::parse(*text, nullptr, false);
  return value.is_object() ? value : json::object();
}

// The latest open record in `records`, or nullptr.
state::ModificationRecord* open_record_in(std::vector<state::ModificationRecord>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (is_open_proxy_record(*it)) return &*it;
  }
  return nullptr;
}

// The records as stored (the file is read first when this process has not read it yet).
std::vector<state::ModificationRecord> stored_records() {
  auto& store = state::app_data_store();
  if (auto loaded = store.ensure_loaded(); !loaded) {
    TV_LOG_WARN(kTarget, "Cannot read the system modification records: " + loaded.error().display());
  }
  return store.snapshot().state.modifications;
}

Result<void, app::AppError> save_state(const std::function<void(std::vector<state::ModificationRecord>&)>& change) {
  auto saved = state::app_data_store().update([&](state::EncryptedAppData& data) {
    change(data.state.modifications);
    data.state.updated_at = state::now_utc();
  });
  if (!saved) TV_LOG_WARN(kTarget, "Cannot store the system proxy record: " + saved.error().display());
  return saved;
}

std::optional<ProxyAddress> client_address(const state::ModificationRecord& record) {
  if (!record.description || !record.description->starts_with(kDescriptionPrefix)) return std::nullopt;
  auto parts = split_proxy_address(std::string_view(*record.description).substr(std::string_view(kDescriptionPrefix).size()));
  if (!parts || parts->second == 0) return std::nullopt;
  return ProxyAddress{parts->first, parts->second};
}

// A loopback address that refuses connections: the program that listened there has ended.
bool nothing_listens(const ProxyAddress& address) {
  if (!is_loopback_host(address.host)) return false;
  const bool v6 = address.host.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    const std::string host = address.host == "localhost" ? "127.0.0.1" : address.host;
    if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) return false;
    length = sizeof(sockaddr_in);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kListenerProbeMs) == 1) {
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      } else {
        error = 0;  // undecided: taken as listening
      }
    }
  }
  ::close(fd);
  return error == ECONNREFUSED;
}

// An original worth going back to: not the client itself, and no loopback port whose program has ended.
bool worth_restoring(const platform::ProxyBackend& backend, const json& original, const std::optional<ProxyAddress>& client) {
  if (client && points_at(backend, original, *client)) return false;
  for (const auto& proxy : backend.proxies(original)) {
    if (nothing_listens(proxy)) return false;
  }
  return true;
}

// The value to put `backend` back to: the record's original, else the latest earlier record's original that is
// worth restoring; null (direct) when there is none, or when the original could not be read.
json chosen_original(const platform::ProxyBackend& backend, const state::ModificationRecord& record,
                     const std::vector<state::ModificationRecord>& records, const std::optional<ProxyAddress>& client) {
  const std::string name = backend.name();
  std::vector<json> candidates{parsed_object(record.original_value).value(name, json())};
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->modification_type.kind != state::ModificationKind::SystemProxy || *it == record) continue;
    candidates.push_back(parsed_object(it->original_value).value(name, json()));
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const json& candidate = candidates[i];
    if (candidate.is_null()) return json();
    if (worth_restoring(backend, candidate, client)) {
      if (i > 0) TV_LOG_INFO(kTarget, name + " proxy settings go back to an earlier original: the last one pointed at a proxy that is gone");
      return candidate;
    }
  }
  TV_LOG_INFO(kTarget, name + " proxy settings found before pointed at a proxy that is gone; switched to direct");
  return json();
}

// What the client wrote to `backend` under `record`: as read back after the write, else what the write was to
// give (a run that ended half-way, a record of an older version that did not keep it); null where unknown.
json written_by_client(const platform::ProxyBackend& backend, const json& set, const std::optional<ProxyAddress>& client) {
  json written = set.value(backend.name(), json());
  if (!written.is_null() || !client) return written;
  return backend.planned(client_setting(*client)).value_or(json());
}

// What the record keeps as written on `backend` after a restore to `target` was refused part of the way (a back
// end writes key by key, its switch last), from what it holds now (`after`): a key that already holds the target,
// the switch too, counts as written, so a later end tells the user's edits there from the client's, even where the
// user sets what the client would write; a key the restore did not reach still holds what the client wrote.
json written_after_refusal(const platform::ProxyBackend& backend, json written, const json& target, const json& after) {
  for (const auto& key : backend.snapshot_keys()) {
    const json wanted = target.value(key.name, json());
    if (after.value(key.name, json()) == wanted) written[key.name] = wanted;
  }
  return written;
}

}  // namespace

std::unique_lock<std::mutex> lock_proxy_changes() {
  static std::mutex changes;
  return std::unique_lock(changes);
}

std::optional<json> read_proxy_backend(platform::ProxyBackend& backend) {
  auto value = backend.read();
  if (!value && backend.readable()) value = backend.read();
  return value;
}

json read_proxy_backends(const ProxyBackendList& backends) {
  json out = json::object();
  for (const auto& backend : backends) {
    auto value = read_proxy_backend(*backend);
    out[backend->name()] = value ? std::move(*value) : json();
  }
  return out;
}

std::optional<state::ModificationRecord> open_proxy_record() {
  auto records = stored_records();
  if (auto* open = open_record_in(records)) return *open;
  return std::nullopt;
}

std::string proxy_record_description(const std::string& address) { return kDescriptionPrefix + address; }

Result<void, ProxyError> begin_proxy_change(const ProxyBackendList& backends, const json& before,
                                            const platform::ProxySetting& setting) {
  if (auto loaded = state::app_data_store().ensure_loaded(); !loaded) {
    return fail(ProxyError("Cannot read the system modification records: " + loaded.error().display(),
                           loaded.error().display()));
  }
  const std::string address = setting.host + ":" + std::to_string(setting.port);
  const std::string description = proxy_record_description(address);
  json planned = json::object();
  for (const auto& backend : backends) planned[backend->name()] = backend->planned(setting).value_or(json());
  auto saved = save_state([&](std::vector<state::ModificationRecord>& records) {
    const auto now = state::now_utc();
    auto* open = open_record_in(records);
    if (open == nullptr) {
      records.push_back({{state::ModificationKind::SystemProxy, {}}, now, before.dump(), planned.dump(), description,
                         false, std::nullopt});
      return;
    }
    // Still connected (or a restore that did not finish): what the user changed since the last write joins the
    // original, key by key; the client's own values keep the original they replaced.
    auto original = parsed_object(open->original_value);
    auto set = parsed_object(open->modified_value);
    const auto old_client = client_address(*open);
    for (const auto& backend : backends) {
      const std::string name = backend->name();
      const json value = before.value(name, json());
      if (!original.contains(name)) {
        original[name] = value;
      } else if (!value.is_null()) {
        const json written = written_by_client(*backend, set, old_client);
        json users = written.is_null() ? value : users_setting(*backend, original[name], written, value, old_client);
        if (written.is_null() && old_client && points_at(*backend, value, *old_client)) users = original[name];
        // A proxy that is gone (another copy of the client that ended) keeps the earlier original.
        if (worth_restoring(*backend, users, old_client)) original[name] = users;
      }
      set[name] = planned[name];
    }
    open->timestamp = now;
    open->original_value = original.dump();
    open->modified_value = set.dump();
    open->description = description;
  });
  if (!saved) return fail(ProxyError("Cannot store the system proxy record: " + saved.error().display(),
                                     saved.error().display()));
  return {};
}

void note_proxy_written(const json& after) {
  if (after.empty()) return;
  (void)save_state([&](std::vector<state::ModificationRecord>& records) {
    auto* open = open_record_in(records);
    if (open == nullptr) return;
    auto set = parsed_object(open->modified_value);
    for (const auto& [name, value] : after.items()) set[name] = value;
    open->modified_value = set.dump();
  });
}

Result<RestoreOutcome, ProxyError> restore_recorded_proxy(const ProxyBackendList& backends) {
  const auto records = stored_records();
  const state::ModificationRecord* record = nullptr;
  for (auto it = records.rbegin(); it != records.rend() && record == nullptr; ++it) {
    if (is_open_proxy_record(*it)) record = &*it;
  }
  if (record == nullptr) {
    for (const auto& r : records) {
      if (r.modification_type.kind == state::ModificationKind::SystemProxy) return RestoreOutcome::Restored;
    }
    return RestoreOutcome::NoRecord;
  }
  const auto original = parsed_object(record->original_value);
  const auto set = parsed_object(record->modified_value);
  const auto client = client_address(*record);
  std::set<std::string> names;
  for (const auto& [name, value] : original.items()) names.insert(name);
  for (const auto& [name, value] : set.items()) names.insert(name);

  std::optional<ProxyError> failure;
  // What the record keeps if it stays open: a back end put back is the user's again and leaves it.
  json kept_original = original;
  json kept_set = set;
  auto settle = [&](const std::string& name) {
    kept_original.erase(name);
    kept_set.erase(name);
  };
  std::size_t seen = 0;
  for (const auto& backend : backends) {
    const std::string name = backend->name();
    if (!names.contains(name)) continue;  // the client never changed it
    ++seen;
    const auto current = read_proxy_backend(*backend);
    const json written = written_by_client(*backend, set, client);
    const json original_value = chosen_original(*backend, *record, records, client);
    platform::ProxyStatus written_back;
    std::string how;
    if (current && !written.is_null()) {
      const json target = users_setting(*backend, original_value, written, *current, client);
      if (target == *current) {
        TV_LOG_INFO(kTarget, name + " proxy settings hold nothing of the client's; left as they are");
        settle(name);
        continue;
      }
      written_back = backend->restore(target);
      // Refused part of the way: the target is what the user has from then on. Unreadable now: the record stays.
      std::optional<json> after;
      if (!written_back) after = read_proxy_backend(*backend);
      if (after && after->is_object() && written.is_object() && target.is_object()) {
        if (*after == target) {
          settle(name);
        } else {
          kept_original[name] = target;
          kept_set[name] = written_after_refusal(*backend, written, target, *after);
        }
      }
      how = " put back: the client's values to what was found before, the user's own kept";
    } else if (current && (!client || !points_at(*backend, *current, *client))) {
      // Without what the client wrote (a record of an older version), only the whole back end tells.
      TV_LOG_INFO(kTarget, name + " proxy settings no longer point at the client; left as they are");
      settle(name);
      continue;
    } else {
      // Nothing tells the user's keys from the client's: the whole original, else direct.
      written_back = original_value.is_null() ? backend->apply(platform::ProxySetting{}) : backend->restore(original_value);
      how = original_value.is_null() ? " switched to direct" : " restored to the value found before the client set them";
      if (!current) how = ", which could not be read back," + how;
    }
    if (!written_back) {
      TV_LOG_WARN(kTarget, name + " proxy settings refused the restore: " + written_back.error().text);
      failure = written_back.error();
      continue;
    }
    TV_LOG_INFO(kTarget, name + " proxy settings" + how);
    settle(name);
  }
  if (failure || seen < names.size()) {
    // Open still: it names only what the client may hold now, so a later end or connect keeps what the user
    // changes on a back end already put back.
    (void)save_state([&](std::vector<state::ModificationRecord>& stored) {
      for (auto& r : stored) {
        if (r != *record) continue;
        r.original_value = kept_original.dump();
        r.modified_value = kept_set.dump();
      }
    });
  }
  if (failure) return fail(*failure);
  if (seen < names.size()) {
    // A back end the client wrote is not here now (its tool gone, a setting changed): a later run may find it.
    TV_LOG_WARN(kTarget, "Some proxy settings the client set are not available now; the record stays open");
    return RestoreOutcome::Settled;
  }
  (void)save_state([&](std::vector<state::ModificationRecord>& stored) {
    for (auto& r : stored) {
      if (r == *record) {
        r.restored = true;
        r.restored_at = state::now_utc();
      }
    }
  });
  return RestoreOutcome::Settled;
}

std::optional<ProxyAddress> last_recorded_address() {
  const auto records = stored_records();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->modification_type.kind == state::ModificationKind::SystemProxy) return client_address(*it);
  }
  return std::nullopt;
}

void recover_system_proxy_at_start(const ProxyBackends& backends) {
  const auto left_core = core::stop_left_core();
  auto record = open_proxy_record();
  if (!record) return;
  if (left_core == core::LeftCore::InUse) {
    TV_LOG_INFO(kTarget, "System proxy record left open: its core still runs under another client");
    return;
  }
  auto changing = lock_proxy_changes();
  TV_LOG_INFO(kTarget, "Restoring the system proxy that an earlier run set at " +
                           format_rfc3339_utc(record->timestamp) + " and did not put back");
  auto restored = restore_recorded_proxy(backends());
  if (!restored) TV_LOG_WARN(kTarget, "Failed to restore the system proxy: " + restored.error().text);
}

}  // namespace tv::system
