// runtime.yaml: the configuration the proxy core runs on, rebuilt from the stored subscription, the settings
// and the custom rules; and the controller's port and secret read back from a configuration file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/custom_rules.h"
#include "config/settings.h"
#include "utils/result.h"

namespace tv::config {

// The pure part of the generation: subscription text in, runtime.yaml text out. `fallback_secret` becomes
// the controller secret when the subscription carries none. Fails with "Failed to parse subscription
// config: ..." for text that is not exactly one (capped) YAML document.
Result<std::string> build_runtime_config(std::string_view subscription, const UserSettings& settings,
                                         const CustomRules& rules, std::string_view fallback_secret);

// The same from the whole subscription tree at once: what build_runtime_config falls back on for texts it
// cannot take entry by entry. Both give the same output.
Result<std::string> build_runtime_config_from_tree(std::string_view subscription, const UserSettings& settings,
                                                   const CustomRules& rules, std::string_view fallback_secret);

// Rebuilds <app data>/runtime.yaml from sub.yaml, the stored settings (defaults when they cannot be loaded)
// and custom_rules.json (none when it cannot be read). Returns the path written, or the failure text; a
// failed run leaves an earlier runtime.yaml as it was. `tun_enable` stands in for the stored TUN switch (the
// switch on writes the TUN block before it may store the setting).
Result<std::filesystem::path> generate_runtime_config(std::optional<bool> tun_enable = std::nullopt);

// The controller port named by `external-controller` in a configuration file; 9090 when the file, its YAML
// or the value cannot be used.
std::uint16_t controller_port_from_config(const std::filesystem::path& config_file);

// Where the core's controller listens and the secret it wants; both come from the same file.
struct ControllerEndpoint {
  std::uint16_t port = 9090;
  std::string secret;  // empty when the file names none
};
ControllerEndpoint controller_endpoint(const std::filesystem::path& config_file);

}  // namespace tv::config
