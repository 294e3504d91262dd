// The desktop's proxy settings. Each back end that the machine has is written in turn: a file-backed store
// (when a setting names its file), GNOME's proxy keys through `gsettings`, and KDE's kioslaverc through
// `kwriteconfig6`/`kwriteconfig5` followed by the reparse signal. Every program runs from an argv.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace tv::platform {

// Names the file of the file-backed store; unset or empty: no file store.
inline constexpr const char* kProxyStoreVariable = "TESSAVORN_PROXY_STORE";
// "none", or a comma list of "gnome", "kde" restricting the desktop back ends (default: all found).
inline constexpr const char* kProxyDesktopsVariable = "TESSAVORN_PROXY_DESKTOPS";

// What one write asks for. Disabled: only the switch goes to direct; the stored server and bypass entries
// stay as they were.
struct ProxySetting {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> bypass;  // the entries in their written order
  std::string bypass_text;          // the same joined with ";"
};

// What a refused write is reported as where the system names no cause of its own.
inline constexpr const char* kRefusedWrite = "system call failed";

// A back end's refusal: the whole story for the log, and the cause a reply names (the system's error text,
// "<message> (os error N)", where the system gave one).
struct ProxyError {
  ProxyError(std::string detail) : text(std::move(detail)) {}  // NOLINT: a tool's refusal names no cause
  ProxyError(std::string detail, std::string system_cause) : text(std::move(detail)), cause(std::move(system_cause)) {}
  std::string text;
  std::string cause = kRefusedWrite;
};
using ProxyStatus = Result<void, ProxyError>;

// host and port a setting sends traffic to.
struct ProxyAddress {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const ProxyAddress&) const = default;
};

// How a restore treats one key of a snapshot.
enum class KeyRole {
  Value,   // one value; keys that share a group (a host and its port) are the user's together
  Switch,  // whether the back end sends traffic through its proxies at all
  List,    // a list of entries (the exceptions), merged entry by entry
};
struct SnapshotKey {
  const char* name;
  KeyRole role = KeyRole::Value;
  const char* group = nullptr;  // nullptr: a group of its own
};

class ProxyBackend {
 public:
  virtual ~ProxyBackend() = default;
  virtual std::string name() const = 0;
  virtual ProxyStatus apply(const ProxySetting& setting) = 0;
  // Whether read() can give the keys at all (false: a back end, or a tool, that has no reading).
  virtual bool readable() const { return false; }
  // The keys that apply() writes, as they are now, in the back end's own terms (a JSON object of one value per
  // key, that compares equal for equal settings); nullopt when they cannot be read.
  virtual std::optional<nlohmann::json> read() { return std::nullopt; }
  // The keys of a snapshot, in writing order.
  virtual std::vector<SnapshotKey> snapshot_keys() const { return {}; }
  // What read() gives once apply() wrote the enabled `setting`; nullopt where the back end cannot tell.
  virtual std::optional<nlohmann::json> planned(const ProxySetting& setting) const {
    (void)setting;
    return std::nullopt;
  }
  // What the keys hold where nobody set them: the switch off, no proxies, the stock exceptions.
  virtual nlohmann::json blank() const { return nlohmann::json::object(); }
  // The entries of a List key's value, and the value that holds `entries`.
  virtual std::vector<std::string> list_entries(const std::string& key, const nlohmann::json& value) const {
    (void)key;
    (void)value;
    return {};
  }
  virtual nlohmann::json list_value(const std::string& key, const std::vector<std::string>& entries) const {
    (void)key;
    (void)entries;
    return nullptr;
  }
  // Writes back what read() gave.
  virtual ProxyStatus restore(const nlohmann::json& snapshot) {
    (void)snapshot;
    return fail(name() + " proxy settings cannot be restored");
  }
  // Where a snapshot of read() sends traffic: none while its switch is off.
  virtual std::vector<ProxyAddress> proxies(const nlohmann::json& snapshot) const {
    (void)snapshot;
    return {};
  }
};

// The file-backed store at `file`: a JSON object {"flags":[..],"proxy_server":..,"proxy_bypass":..}.
std::unique_ptr<ProxyBackend> file_proxy_backend(std::filesystem::path file);
std::unique_ptr<ProxyBackend> gnome_proxy_backend(std::string gsettings = "gsettings");
// `kreadconfig` empty: the settings cannot be read back.
std::unique_ptr<ProxyBackend> kde_proxy_backend(std::string kwriteconfig, std::string kreadconfig = "");

// The back ends this machine has, in writing order: file store, GNOME, KDE. Empty when none is there.
std::vector<std::unique_ptr<ProxyBackend>> available_proxy_backends();

// GNOME's ignore-hosts form of a bypass entry ("127.*" -> "127.0.0.0/8"); nullopt when it has none.
std::optional<std::string> gnome_ignore_host(const std::string& entry);

// Flags as the file store writes them.
inline constexpr const char* kFlagDirect = "PROXY_TYPE_DIRECT";
inline constexpr const char* kFlagProxy = "PROXY_TYPE_PROXY";

}  // namespace tv::platform
