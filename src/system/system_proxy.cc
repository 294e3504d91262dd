#include "system/system_proxy.h"

#include <algorithm>
#include <set>

#include "app/logging.h"
#include "core/core_manager.h"
#include "system/proxy_keys.h"

namespace tv::system {

namespace {

using app::AppError;

constexpr const char* kTarget = "tessavorn::system::proxy";

AppResult<void> write_setting(const platform::ProxySetting& setting, const ProxyWriter& writer) {
  if (auto written = writer(setting); !written) {
    TV_LOG_WARN(kTarget, "System proxy write failed: " + written.error());
    return fail(AppError::runtime(written.error()));
  }
  return {};
}

// The setting a request asks for, or the request's own fault.
AppResult<platform::ProxySetting> requested_setting(const SystemProxyConfig& config) {
  platform::ProxySetting setting;
  setting.enabled = config.enabled;
  setting.bypass = config.bypass_list;
  setting.bypass_text = bypass_text(config.bypass_list);
  if (config.enabled) {
    const auto& address = config.http_proxy ? config.http_proxy : config.https_proxy;
    if (!address) return fail(AppError::runtime("No proxy address specified"));
    auto parts = split_proxy_address(*address);
    if (!parts || parts->second == 0) return fail(AppError::runtime("Invalid proxy address: " + *address));
    setting.host = parts->first;
    setting.port = parts->second;
  }
  return setting;
}

constexpr const char* kNoBackends = "no desktop proxy settings found (GNOME gsettings, KDE kwriteconfig or a proxy store)";

}  // namespace

std::vector<std::string> default_bypass_list() {
  std::vector<std::string> list{"localhost", "127.*", "192.168.*", "10.*"};
  for (int octet = 16; octet <= 31; ++octet) list.push_back("172." + std::to_string(octet) + ".*");
  list.push_back("<local>");
  return list;
}

std::string bypass_text(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (!text.empty()) text.push_back(';');
    text += entry;
  }
  return text;
}

std::optional<std::pair<std::string, std::uint16_t>> split_proxy_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = address.substr(colon + 1);
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return std::make_pair(std::string(address.substr(0, colon)), static_cast<std::uint16_t>(value));
}

ProxyWriter backends_writer(const ProxyBackendList& backends) {
  return [&backends](const platform::ProxySetting& setting) -> Status {
    if (backends.empty()) return fail(std::string(kNoBackends));
    for (const auto& backend : backends) {
      if (auto applied = backend->apply(setting); !applied) {
        TV_LOG_WARN(kTarget, backend->name() + " proxy settings refused the change: " + applied.error().text);
        return fail(applied.error().cause);
      }
    }
    return {};
  };
}

ProxyWriter desktop_proxy_writer() {
  return [](const platform::ProxySetting& setting) -> Status {
    const auto backends = desktop_proxy_backends();
    return backends_writer(backends)(setting);
  };
}

ProxyBackendList desktop_proxy_backends() { return platform::available_proxy_backends(); }

AppResult<void> set_system_proxy(const SystemProxyConfig& config, const ProxyWriter& writer) {
  TV_LOG_INFO(kTarget, std::string("Setting system proxy, enabled: ") + (config.enabled ? "true" : "false"));
  auto setting = requested_setting(config);
  if (!setting) return fail(std::move(setting).error());
  if (auto written = write_setting(*setting, writer); !written) {
    return fail(AppError::runtime("Failed to set system proxy: " + written.error().display()));
  }
  TV_LOG_INFO(kTarget, "System proxy configured successfully: " + setting->host + ":" + std::to_string(setting->port));
  return {};
}

AppResult<void> clear_system_proxy(const ProxyWriter& writer) {
  TV_LOG_INFO(kTarget, "Clearing system proxy");
  if (auto written = write_setting(platform::ProxySetting{}, writer); !written) {
    return fail(AppError::runtime("Failed to clear system proxy: " + written.error().display()));
  }
  TV_LOG_INFO(kTarget, "System proxy cleared");
  return {};
}

AppResult<void> unset_system_proxy(const ProxyWriter& writer) { return clear_system_proxy(writer); }

Result<std::uint16_t> get_mixed_port() { return core::core_manager().own_mixed_port(); }

namespace {

// Where the running core's listener is, as its run records it.
std::optional<platform::ProxyAddress> running_core_address() {
  const auto run = core::core_manager().run();
  if (!run || !run->listeners.mixed_port) return std::nullopt;
  return platform::ProxyAddress{"127.0.0.1", *run->listeners.mixed_port};
}

// Back ends that still point at one of the client's `addresses` outside the open record (a record already
// closed, or none kept) let go of it key by key: the groups on the client go, the switch goes off unless the user
// set a proxy of their own. A back end that cannot be read is left alone: nothing tells it is the client's.
Result<void, platform::ProxyError> release_client_proxy(const ProxyBackendList& list,
                                                        const std::vector<platform::ProxyAddress>& addresses,
                                                        const std::set<std::string>& settled = {}) {
  for (const auto& backend : list) {
    if (settled.contains(backend->name())) continue;
    for (const auto& client : addresses) {
      const auto current = read_proxy_backend(*backend);
      if (!current || !points_at(*backend, *current, client)) continue;
      const auto written = backend->planned(client_setting(client));
      platform::ProxyStatus released;
      if (written && !backend->snapshot_keys().empty()) {
        released = backend->restore(users_setting(*backend, nlohmann::json(), *written, *current, client));
      } else {
        released = backend->apply(platform::ProxySetting{});
      }
      if (!released) {
        TV_LOG_WARN(kTarget, backend->name() + " proxy settings refused the change: " + released.error().text);
        return released;
      }
      TV_LOG_INFO(kTarget, backend->name() + " proxy settings still pointed at the client; let go of it");
    }
  }
  return {};
}

// The back ends an open record names: a restore that closed it put each of them back key by key.
std::set<std::string> backends_of(const std::optional<state::ModificationRecord>& record) {
  std::set<std::string> names;
  if (!record) return names;
  for (const auto& text : {record->original_value.value_or(""), record->modified_value}) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) continue;
    for (const auto& [name, snapshot] : value.items()) names.insert(name);
  }
  return names;
}

std::vector<platform::ProxyAddress> recorded_addresses() {
  std::vector<platform::ProxyAddress> out;
  if (auto client = last_recorded_address()) out.push_back(*client);
  return out;
}

}  // namespace

namespace {

// Points every back end at the client's `port`; the caller holds the proxy lock. Port 0 (a core with no mixed
// port) is refused by the setter: nothing of ours listens there.
AppResult<void> point_desktop_at(std::uint16_t port, const ProxyBackends& backends) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  SystemProxyConfig config;
  config.enabled = true;
  config.http_proxy = address;
  config.https_proxy = address;
  config.bypass_list = default_bypass_list();
  TV_LOG_INFO(kTarget, "Setting system proxy, enabled: true");
  auto setting = requested_setting(config);
  if (!setting) return fail(std::move(setting).error());
  const auto list = backends();
  if (list.empty()) return fail(AppError::runtime(std::string("Failed to set system proxy: ") + kNoBackends));
  // Moving from an earlier address of ours (the core moved): the desktop goes back to the user's first, so the new
  // record starts from what they have, and a refused write rolls back to that, not to keys on the old address.
  if (const auto previous = open_proxy_record() ? last_recorded_address() : std::nullopt;
      previous && previous->port != port) {
    if (auto restored = restore_recorded_proxy(list); !restored) {
      return fail(AppError::runtime("Failed to set system proxy: " + restored.error().cause));
    }
  }
  const auto before = read_proxy_backends(list);
  // What the user had is recorded before it is written over; a back end that can be read but was not now would
  // lose it.
  for (const auto& backend : list) {
    if (backend->readable() && before[backend->name()].is_null()) {
      TV_LOG_WARN(kTarget, backend->name() + " proxy settings could not be read; nothing was changed");
      return fail(AppError::runtime("Failed to set system proxy: cannot read the " + backend->name() + " proxy settings"));
    }
  }
  // The record comes first: a run that ends between two writes leaves what they changed recorded.
  if (auto begun = begin_proxy_change(list, before, *setting); !begun) {
    return fail(AppError::runtime("Failed to set system proxy: " + begun.error().cause));
  }
  nlohmann::json read_back = nlohmann::json::object();
  for (const auto& backend : list) {
    if (auto applied = backend->apply(*setting); !applied) {
      TV_LOG_WARN(kTarget, backend->name() + " proxy settings refused the change: " + applied.error().text);
      // What was written goes back, so a failed enable leaves nothing on the client's proxy.
      if (auto rolled_back = restore_recorded_proxy(list); !rolled_back) {
        TV_LOG_WARN(kTarget, "Failed to put back the system proxy after a failed write: " + rolled_back.error().text);
      }
      return fail(AppError::runtime("Failed to set system proxy: " + applied.error().cause));
    }
    if (auto after = read_proxy_backend(*backend)) read_back[backend->name()] = std::move(*after);
  }
  // What the writes left, as read back, in one store: the record already holds what they were to leave.
  note_proxy_written(read_back);
  TV_LOG_INFO(kTarget, "System proxy configured successfully: " + address);
  TV_LOG_INFO(kTarget, "System proxy enabled: " + address);
  return {};
}

// Puts back what the open `record` set; the caller holds the proxy lock.
void restore_locked(const ProxyBackendList& list, const std::optional<state::ModificationRecord>& record) {
  auto restored = restore_recorded_proxy(list);
  if (!restored) {
    TV_LOG_WARN(kTarget, "Failed to restore the system proxy: " + restored.error().text);
    return;
  }
  if (auto released = release_client_proxy(list, recorded_addresses(), backends_of(record)); !released) {
    TV_LOG_WARN(kTarget, "Failed to restore the system proxy: " + released.error().text);
  }
}

}  // namespace

AppResult<void> enable_system_proxy(const ProxyBackends& backends) {
  TV_LOG_INFO(kTarget, "Enabling system proxy...");
  auto changing = lock_proxy_changes();
  // Decided under the lock: a core that stops or ends meanwhile puts the desktop back only after this.
  auto port = core::core_manager().own_mixed_port();
  if (!port) {
    TV_LOG_WARN(kTarget, "System proxy not enabled: " + port.error());
    return fail(AppError::runtime(std::move(port).error()));
  }
  return point_desktop_at(*port, backends);
}

void follow_running_core(const ProxyBackends& backends) {
  auto changing = lock_proxy_changes();
  const auto record = open_proxy_record();
  if (!record) return;
  auto port = core::core_manager().own_mixed_port();
  if (port && *port != 0) {
    const auto recorded = last_recorded_address();
    if (recorded && recorded->port == *port) return;
    TV_LOG_INFO(kTarget, "System proxy follows the core to port " + std::to_string(*port));
    if (auto pointed = point_desktop_at(*port, backends); !pointed) {
      TV_LOG_WARN(kTarget, "System proxy could not follow the core: " + pointed.error().display());
    }
    return;
  }
  TV_LOG_INFO(kTarget, "System proxy put back: no core runs to point it at");
  restore_locked(backends(), record);
}

AppResult<void> disable_system_proxy(const ProxyBackends& backends) {
  TV_LOG_INFO(kTarget, "Disabling system proxy...");
  auto changing = lock_proxy_changes();
  const auto list = backends();
  if (list.empty()) return fail(AppError::runtime(std::string("Failed to clear system proxy: ") + kNoBackends));
  const auto settled = backends_of(open_proxy_record());
  auto restored = restore_recorded_proxy(list);
  if (!restored) return fail(AppError::runtime("Failed to clear system proxy: " + restored.error().cause));
  // With nothing recorded, only what points at the client's own listener is the client's to switch off.
  auto addresses = recorded_addresses();
  if (auto core = running_core_address(); core && std::find(addresses.begin(), addresses.end(), *core) == addresses.end()) {
    addresses.push_back(*core);
  }
  if (auto released = release_client_proxy(list, addresses, open_proxy_record() ? std::set<std::string>() : settled);
      !released) {
    return fail(AppError::runtime("Failed to clear system proxy: " + released.error().cause));
  }
  TV_LOG_INFO(kTarget, "System proxy disabled");
  return {};
}

void restore_system_proxy_on_exit(const ProxyBackends& backends) {
  auto changing = lock_proxy_changes();
  const auto record = open_proxy_record();
  if (!record) {
    TV_LOG_INFO(kTarget, "System proxy left as it is: the client did not set it");
    return;
  }
  restore_locked(backends(), record);
}

}  // namespace tv::system
