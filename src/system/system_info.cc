/*
 * Gathers facts about the machine and the state of the client's proxy into plain records, and
 * turns each record into JSON. The operating system, version and architecture are read once and
 * shared by the system and platform records, while the host name and proxy status are read afresh
 * on each call. Proxy status joins three sources: the open proxy record, the core manager's mode
 * and current run, and the TUN flag where that module is built in.
 */
#include "system/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>

#include "core/core_manager.h"
#include "system/system_proxy_records.h"
#include "utils/files.h"
#include "utils/utf8.h"

// The TUN flag lives with the TUN commands; without them the flag is never set.
#if __has_include("system/tun_manager.h")
#include "system/tun_manager.h"
#define TV_SYSTEM_HAS_TUN_MANAGER 1
#endif

namespace tv::system {

namespace {

struct Uname {
  std::string sysname, release, machine;
};

Uname read_uname() {
  struct utsname u {};
  // The empty release makes machine_facts use "Linux" alone as the kernel fallback, with no
  // trailing space.
  if (::uname(&u) != 0) return {"Linux", "", "unknown"};
  return {u.sysname, u.release, u.machine};
}

std::string system_host_name() {
  std::array<char, 256> buffer{};
  // Passing one byte less than the buffer keeps the last zero in place, so the name stays
  // terminated even if the system cuts it short.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return "";
  return buffer.data();
}

// A value of os-release: quotes removed, backslash escapes undone.
std::string unquote(std::string value) {
  // The size check stops a lone quote character from counting as both the opening and the closing
  // quote.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '"') {
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Skips the backslash and keeps the character after it, so \" becomes ". A backslash at
        // the very end has nothing to escape and is kept. Single-quoted values never get here, so
        // their backslashes stay.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
      return out;
    }
  }
  return value;
}

// Built on the first call, and the language makes that safe across threads. The hostname stays
// empty here; collect_system_info fills it in on its own copy.
const SystemInfo& machine_facts() {
  // The facts do not change while the client runs.
  static const SystemInfo facts = [] {
    const Uname u = read_uname();
    std::string release;
    // The first file that can be read wins, even when it holds no usable name; the version then
    // comes from the kernel fallback, not from the second file.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
      if (auto text = read_file(file)) {
        release = *text;
        break;
      }
    }
    SystemInfo info;
    info.os = "linux";
    info.os_version = os_version_from(release, u.release.empty() ? u.sysname : u.sysname + " " + u.release);
    info.arch = u.machine;
    return info;
  }();
  return facts;
}

bool tun_flag() {
#ifdef TV_SYSTEM_HAS_TUN_MANAGER
  return tun_manager().status().enabled;
#else
  return false;
#endif
}

}  // namespace

// PRETTY_NAME wins; otherwise NAME and VERSION are joined, so NAME=Debian with VERSION="12" gives
// "Debian 12", and NAME alone stands by itself. When a key repeats, its last line counts.
std::string os_version_from(const std::string& os_release_text, const std::string& kernel_fallback) {
  std::istringstream lines(os_release_text);
  std::string line, pretty, name, version;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    const std::string key = line.substr(0, eq);
    std::string value = unquote(line.substr(eq + 1));
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
    if (key == "VERSION") version = value;
  }
  std::string result = !pretty.empty() ? pretty : (version.empty() ? name : name + " " + version);
  // The validity check matters beyond display: nlohmann's dump() throws by default on a string
  // that is not UTF-8.
  if (result.empty() || !utf8::is_valid(result)) result = kernel_fallback;
  return result;
}

// `computer_name` may be null, as getenv returns for an unset variable. A name that is not valid
// UTF-8 is passed over for the next choice.
std::string hostname_from(const char* computer_name, const std::string& system_name) {
  if (computer_name != nullptr && utf8::is_valid(computer_name)) return computer_name;
  if (!system_name.empty() && utf8::is_valid(system_name)) return system_name;
  return "unknown";
}

SystemInfo collect_system_info() {
  SystemInfo info = machine_facts();
  info.hostname = hostname_from(std::getenv("COMPUTERNAME"), system_host_name());
  return info;
}

PlatformInfo collect_platform_info() {
  const SystemInfo& facts = machine_facts();
  PlatformInfo info;
  info.os = facts.os;
  info.arch = facts.arch;
  info.version = facts.os_version;
  return info;
}

ProxyStatus collect_proxy_status() {
  ProxyStatus status;
  status.system_proxy_enabled = open_proxy_record().has_value();
  core::CoreManager& manager = core::core_manager();
  const core::CoreMode mode = manager.mode();
  // Service mode counts as TUN on its own, and the flag is then not consulted.
  status.tun_enabled = mode == core::CoreMode::Service || tun_flag();
  // The ports the running core listens on, from the record of its run (what the desktop is pointed at).
  const auto run = manager.run();
  // Without a run the ports keep their default 0, but the two flags set above are still returned.
  if (!run) return status;
  status.mixed_port = run->listeners.mixed_port.value_or(0);
  // Listeners under other keys are ignored, and a kind that is not listed keeps port 0.
  for (const auto& [key, port] : run->listeners.proxy_ports) {
    if (key == "port") status.http_port = port;
    if (key == "socks-port") status.socks_port = port;
  }
  return status;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output; the two writers below depend on the same thing.
nlohmann::ordered_json write_system_info(const SystemInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["os"] = info.os;
  out["osVersion"] = info.os_version;
  out["arch"] = info.arch;
  out["hostname"] = info.hostname;
  return out;
}

nlohmann::ordered_json write_platform_info(const PlatformInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["platform"] = info.platform;
  out["os"] = info.os;
  out["arch"] = info.arch;
  out["version"] = info.version;
  out["isMobile"] = info.is_mobile;
  out["isTv"] = info.is_tv;
  out["isDesktop"] = info.is_desktop;
  return out;
}

nlohmann::ordered_json write_proxy_status(const ProxyStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["systemProxyEnabled"] = status.system_proxy_enabled;
  out["tunEnabled"] = status.tun_enabled;
  out["mixedPort"] = status.mixed_port;
  out["httpPort"] = status.http_port;
  out["socksPort"] = status.socks_port;
  return out;
}

}  // namespace tv::system
