// The system integration: the system proxy, TUN mode, the helper service's installation, public IP and country
// lookups, diagnostics and launch at login.
//
// What the client runs on and how its local proxy is set up: the system facts (read from the running
// system), the constant platform record, and the proxy status as the running core and the desktop show it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tv::system {

struct SystemInfo {
  std::string os;
  std::string os_version;
  std::string arch;
  std::string hostname;
};

struct PlatformInfo {
  std::string platform = "desktop";
  std::string os;
  std::string arch;
  std::string version;
  bool is_mobile = false;
  bool is_tv = false;
  bool is_desktop = true;
};

struct ProxyStatus {
  bool system_proxy_enabled = false;
  bool tun_enabled = false;
  std::uint16_t mixed_port = 0;
  std::uint16_t http_port = 0;
  std::uint16_t socks_port = 0;
};

// The facts of this machine: os "linux", the distribution's name and version from os-release (else the
// kernel's), the machine architecture, and the host name (COMPUTERNAME when set, else the system's).
SystemInfo collect_system_info();
PlatformInfo collect_platform_info();
// How the client's proxy really stands: whether the desktop proxy is the client's (its record is open), whether
// the core runs under the service (TUN), and the ports the running core reports (0 with no core).
ProxyStatus collect_proxy_status();

// JSON objects in the records' key order; dump() or dump(2) gives the compact or the pretty form.
nlohmann::ordered_json write_system_info(const SystemInfo& info);
nlohmann::ordered_json write_platform_info(const PlatformInfo& info);
nlohmann::ordered_json write_proxy_status(const ProxyStatus& status);

// The pieces the facts are read from, for tests.
std::string os_version_from(const std::string& os_release_text, const std::string& kernel_fallback);
std::string hostname_from(const char* computer_name, const std::string& system_name);

}  // namespace tv::system
