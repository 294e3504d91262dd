// runtime.yaml: the configuration the proxy core runs on, rebuilt from the stored subscription, the settings
// and the custom rules; and the controller's port and secret read back from a configuration file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/core_listeners.h"
#include "config/custom_rules.h"
#include "config/settings.h"
#include "utils/result.h"

namespace tv::config {

// The pure part of the generation: subscription text in, runtime.yaml text out. `fallback_secret` becomes
// the controller secret when the subscription carries none. The TUN block goes in when `settings` has TUN on;
// with it off, no TUN block is on and no TUN listener passes. `keep`, the listeners of the core that runs,
// replaces the subscription's mixed and proxy ports, controller port, secret and DNS listener, so that a reload
// moves none of them. Fails with "Failed to parse subscription config: ..." for text that is not exactly one
// (capped) YAML document.
Result<std::string> build_runtime_config(std::string_view subscription, const UserSettings& settings,
                                         const CustomRules& rules, std::string_view fallback_secret,
                                         const CoreListeners* keep = nullptr);

// The same from the whole subscription tree at once: what build_runtime_config falls back on for texts it
// cannot take entry by entry. Both give the same output.
Result<std::string> build_runtime_config_from_tree(std::string_view subscription, const UserSettings& settings,
                                                   const CustomRules& rules, std::string_view fallback_secret,
                                                   const CoreListeners* keep = nullptr);

// The failure of a generation with no subscription stored.
inline constexpr const char* kSubscriptionNotFound = "Subscription config not found";

// Which core runtime.yaml is written for: one that runs TUN (the helper service's core; the stored switch is
// only what the user asked) and, while a core runs, the listeners that it keeps.
struct RuntimeOptions {
  bool tun = false;
  std::optional<CoreListeners> keep;
  std::optional<CustomRules> rules;  // in place of the stored custom rules (a change not yet stored)
};

// Rebuilds <app data>/runtime.yaml from sub.yaml, the stored settings (defaults when they cannot be loaded)
// and custom_rules.json (none when it cannot be read). Returns the path written, or the failure text; a
// failed run leaves an earlier runtime.yaml as it was.
Result<std::filesystem::path> generate_runtime_config(const RuntimeOptions& options = {});

// The controller port named by `external-controller` in a configuration file; 9090 when the file, its YAML
// or the value cannot be used.
std::uint16_t controller_port_from_config(const std::filesystem::path& config_file);

// Where the core's controller listens and the secret it wants; both come from the same file, read as it
// streams by.
struct ControllerEndpoint {
  std::uint16_t port = kDefaultControllerPort;
  std::string secret;  // empty when the file names none
};
ControllerEndpoint controller_endpoint(const std::filesystem::path& config_file);

}  // namespace tv::config
