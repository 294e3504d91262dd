#include "system/system_proxy_records.h"

#include "app/logging.h"
#include "core/core_record.h"
#include "state/app_data.h"
#include "utils/time_format.h"

namespace tv::system {

namespace {

constexpr const char* kTarget = "tessavorn::system::proxy";

bool is_open_proxy_record(const state::ModificationRecord& record) {
  return record.modification_type.kind == state::ModificationKind::SystemProxy && !record.restored;
}

nlohmann::json parsed_object(const std::optional<std::string>& text) {
  if (!text) return nlohmann::json::object();
  auto value = nlohmann::json::parse(*text, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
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

void save_state(const std::function<void(std::vector<state::ModificationRecord>&)>& change) {
  auto saved = state::app_data_store().update([&](state::EncryptedAppData& data) {
    change(data.state.modifications);
    data.state.updated_at = state::now_utc();
  });
  if (!saved) TV_LOG_WARN(kTarget, "Cannot store the system proxy record: " + saved.error().display());
}

}  // namespace

std::unique_lock<std::mutex> lock_proxy_changes() {
  static std::mutex changes;
  return std::unique_lock(changes);
}

nlohmann::json read_proxy_backends(const ProxyBackendList& backends) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& backend : backends) {
    auto value = backend->read();
    out[backend->name()] = value ? std::move(*value) : nlohmann::json();
  }
  return out;
}

std::optional<state::ModificationRecord> open_proxy_record() {
  auto records = stored_records();
  if (auto* open = open_record_in(records)) return *open;
  return std::nullopt;
}

void record_proxy_change(const nlohmann::json& before, const nlohmann::json& after, const std::string& description) {
  if (auto loaded = state::app_data_store().ensure_loaded(); !loaded) {
    TV_LOG_WARN(kTarget, "Cannot store the system proxy record: " + loaded.error().display());
    return;
  }
  save_state([&](std::vector<state::ModificationRecord>& records) {
    const auto now = state::now_utc();
    if (auto* open = open_record_in(records)) {
      auto original = parsed_object(open->original_value);
      const auto set = nlohmann::json::parse(open->modified_value, nullptr, false);
      for (const auto& [name, value] : before.items()) {
        const bool still_ours = set.is_object() && set.contains(name) && set[name] == value && original.contains(name);
        if (!still_ours) original[name] = value;
      }
      open->timestamp = now;
      open->original_value = original.dump();
      open->modified_value = after.dump();
      open->description = description;
      return;
    }
    records.push_back({{state::ModificationKind::SystemProxy, {}}, now, before.dump(), after.dump(), description,
                       false, std::nullopt});
  });
}

Result<RestoreOutcome> restore_recorded_proxy(const ProxyBackendList& backends) {
  auto record = open_proxy_record();
  if (!record) {
    for (const auto& r : stored_records()) {
      if (r.modification_type.kind == state::ModificationKind::SystemProxy) return RestoreOutcome::Restored;
    }
    return RestoreOutcome::NoRecord;
  }
  const auto original = parsed_object(record->original_value);
  const auto set = parsed_object(record->modified_value);
  std::optional<std::string> failure;
  std::size_t seen = 0;
  for (const auto& backend : backends) {
    const std::string name = backend->name();
    if (!set.contains(name)) continue;  // the client never changed it
    ++seen;
    auto now = backend->read();
    const nlohmann::json current = now ? std::move(*now) : nlohmann::json();
    if (current != set[name]) {
      TV_LOG_INFO(kTarget, name + " proxy settings were changed since the client set them; left as they are");
      continue;
    }
    const bool known = original.contains(name) && !original[name].is_null() && !current.is_null();
    auto written = known ? backend->restore(original[name]) : backend->apply(platform::ProxySetting{});
    if (!written) {
      TV_LOG_WARN(kTarget, name + " proxy settings refused the restore: " + written.error());
      failure = written.error();
      continue;
    }
    TV_LOG_INFO(kTarget, name + (known ? " proxy settings restored to the value found before the client set them"
                                       : " proxy settings switched to direct"));
  }
  if (failure) return fail(*failure);
  if (seen < set.size()) {
    // A back end the client wrote is not here now (its tool gone, a setting changed): a later run may find it.
    TV_LOG_WARN(kTarget, "Some proxy settings the client set are not available now; the record stays open");
    return RestoreOutcome::Settled;
  }
  save_state([&](std::vector<state::ModificationRecord>& records) {
    for (auto& r : records) {
      if (r == *record) {
        r.restored = true;
        r.restored_at = state::now_utc();
      }
    }
  });
  return RestoreOutcome::Settled;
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
  if (!restored) TV_LOG_WARN(kTarget, "Failed to restore the system proxy: " + restored.error());
}

}  // namespace tv::system
