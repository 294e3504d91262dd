// The system proxy commands' logic: the request record, the fixed bypass list, address checking, the
// setter and clearer over the desktop back ends, and the core's mixed port.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "platform/system_proxy.h"
#include "system/system_proxy_records.h"
#include "utils/result.h"

namespace tv::system {

template <class T>
using AppResult = Result<T, app::AppError>;

struct SystemProxyConfig {
  bool enabled = false;
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;  // used only when http_proxy is absent
  std::vector<std::string> bypass_list;
};

// localhost, 127.*, 192.168.*, 10.*, 172.16.* .. 172.31.*, <local>.
std::vector<std::string> default_bypass_list();
// The entries joined with ";".
std::string bypass_text(const std::vector<std::string>& entries);

// Splits host:port at the last colon; the port is digits with an optional leading "+", at most 65535.
std::optional<std::pair<std::string, std::uint16_t>> split_proxy_address(std::string_view address);

// Writes one setting to every back end in turn; the first failure ends it (earlier ones keep theirs) with the
// cause the back end names.
using ProxyWriter = std::function<Status(const platform::ProxySetting&)>;
// The writer over these back ends; none at all is a failure.
ProxyWriter backends_writer(const ProxyBackendList& backends);
// The writer over the machine's back ends.
ProxyWriter desktop_proxy_writer();
// The machine's back ends.
ProxyBackendList desktop_proxy_backends();

// E3003 "No proxy address specified", "Invalid proxy address: <a>" (port 0 included when enabling: nothing
// listens there), "Failed to set system proxy: <m>" (<m> the system's error text where it gave one, else
// "system call failed").
AppResult<void> set_system_proxy(const SystemProxyConfig& config, const ProxyWriter& writer = desktop_proxy_writer());
// E3003 "Failed to clear system proxy: <m>".
AppResult<void> clear_system_proxy(const ProxyWriter& writer = desktop_proxy_writer());
AppResult<void> unset_system_proxy(const ProxyWriter& writer = desktop_proxy_writer());

// The running core's mixed port, only while it is the core's own listener: no core, no port (the failure
// texts of CoreManager::own_mixed_port). No default port stands in.
Result<std::uint16_t> get_mixed_port();

// The command bodies. Enabling points the desktop at the running core's own mixed port (decided under the
// same lock as the writes, so a core that stops meanwhile is never pointed at), records what the back ends hold
// before it writes them (and fails, writing nothing, where a back end that can be read was not), and puts back
// what it wrote when a later back end refuses. Disabling puts back, key by key, what still holds the client's
// values; with nothing recorded it lets go only of what points at the client's own listener; it never succeeds
// while a write back failed.
AppResult<void> enable_system_proxy(const ProxyBackends& backends = desktop_proxy_backends);
AppResult<void> disable_system_proxy(const ProxyBackends& backends = desktop_proxy_backends);
// The exit clean-up's step (and the one for a core that ended by itself): puts back what the open record
// set, and touches nothing without one.
void restore_system_proxy_on_exit(const ProxyBackends& backends = desktop_proxy_backends);
// After a new core replaced the one the desktop was pointed at (a restart, a TUN switch): while the client's
// proxy is on, the desktop follows the new core's mixed port, or is put back when no core runs.
void follow_running_core(const ProxyBackends& backends = desktop_proxy_backends);

}  // namespace tv::system
