/*
 * Turns user settings into a complete core configuration in memory and, as a separate step, writes
 * it out as YAML. Ports are settled first, because later fields are built from the settled
 * numbers. The DNS block is then laid down in layers: built-in values, the override file's block,
 * and last the loopback rule, so the order of those steps decides which one wins. Building also
 * touches the disk, since it creates the override file when that is missing.
 */
#include "config/default_core_config.h"

#include <algorithm>
#include <chrono>

#include "app/logging.h"
#include "app/paths.h"
#include "config/core_config_files.h"
#include "config/core_config_secret.h"
#include "config/dns_override.h"
#include "platform/port_probe.h"
#include "utils/files.h"
#include "utils/time_format.h"

namespace tv::config {
namespace {

constexpr std::string_view kLogTarget = "tessavorn::config::default_core_config";
// The core's listeners of this configuration are on loopback.
constexpr const char* kLoopback = "127.0.0.1";

// The exclusion list is needed beside the probe: a port chosen a moment ago is not bound yet and
// still looks free. With 7890 wanted for both listeners and free, the mixed port takes 7890, and
// the controller's search skips it and gives 7891 if that is free.
std::uint16_t settle_port(std::uint16_t wanted, const std::vector<std::uint16_t>& taken) {
  const bool excluded = std::find(taken.begin(), taken.end(), wanted) != taken.end();
  if (is_port_available(wanted) && !excluded) return wanted;
  TV_LOG_WARN(kLogTarget, "Port " + std::to_string(wanted) + " is occupied, searching for alternative...");
  return find_available_port(wanted, taken);
}

void log_port_change(std::string_view what, std::uint16_t from, std::uint16_t to) {
  if (from == to) return;
  TV_LOG_INFO(kLogTarget, std::string(what) + " port changed: " + std::to_string(from) + " -> " + std::to_string(to));
}

TunConfig tun_config(const TunSettings& tun) {
  TunConfig out;
  out.enable = true;
  // The "system" stack is replaced by "gvisor"; other values pass through as they are.
  out.stack = tun.stack == "system" ? "gvisor" : tun.stack;
  out.device = "Mihomo";
  out.auto_route = tun.auto_route;
  out.strict_route = true;
  out.auto_detect_interface = tun.auto_detect_interface;
  out.dns_hijack = tun.dns_hijack;
  out.mtu = tun.mtu;
  return out;
}

}  // namespace

bool is_port_available(std::uint16_t port) { return platform::port_free(kLoopback, port); }

std::uint16_t find_available_port(std::uint16_t start, const std::vector<std::uint16_t>& excluded) {
  const auto found = platform::first_free_port(kLoopback, start, {}, [&](std::uint16_t candidate) {
    return std::find(excluded.begin(), excluded.end(), candidate) != excluded.end();
  });
  // A search that finds nothing hands back the wanted port, so the configuration still gets a
  // number and log_port_change sees no change.
  return found.value_or(start);
}

MihomoConfig generate_default_core_config(const UserSettings& settings) {
  std::vector<std::uint16_t> taken;
  // The mixed port is settled before the controller's, so it has first claim when both settings
  // name the same number.
  const std::uint16_t mixed = settle_port(settings.proxy.mixed_port, taken);
  taken.push_back(mixed);
  const std::uint16_t controller = settle_port(settings.proxy.controller_port, taken);
  log_port_change("Mixed", settings.proxy.mixed_port, mixed);
  log_port_change("Controller", settings.proxy.controller_port, controller);

  MihomoConfig config;
  config.mixed_port = mixed;
  config.allow_lan = settings.proxy.allow_lan;
  config.ipv6 = settings.proxy.ipv6;
  config.unified_delay = true;
  config.mode = settings.proxy.mode;
  config.log_level = settings.general.log_level;
  // Loopback even when allow_lan is on: that setting does not open the controller.
  config.external_controller = "127.0.0.1:" + std::to_string(controller);
  // The controller never runs without a secret, even on loopback.
  config.secret = install_controller_secret();
  if (settings.tun.enable) config.tun = tun_config(settings.tun);
  config.dns = default_dns_config();
  // The one rule matches every connection and sends it out directly, as this configuration sets no
  // proxies.
  config.rules = std::vector<std::string>{"MATCH,DIRECT"};
  if (settings.tun.enable) apply_tun_dns_defaults(config, settings.proxy.ipv6);

  (void)ensure_dns_override_file();
  // A failed load and an absent file both leave the built-in DNS block in place.
  if (auto loaded = load_dns_override(); loaded && *loaded) apply_dns_override(config, **loaded);
  // Repeated because an applied override replaces the whole DNS block, and with it what the first
  // call set there. Without an override block, both calls work on the same block.
  if (settings.tun.enable) apply_tun_dns_defaults(config, settings.proxy.ipv6);
  // With LAN access off the DNS listener, whatever the override file says, stays on this machine.
  if (!settings.proxy.allow_lan && config.dns && config.dns->listen) {
    const std::string local = loopback_listen(*config.dns->listen);
    config.dns->listen = local.empty() ? std::string(dns_defaults::kLoopbackListen) : local;
  }
  return config;
}

Result<void, app::AppError> save_core_config(const MihomoConfig& config, const std::filesystem::path& path) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) {
    if (auto made = ensure_dir(path.parent_path(), 0700); !made) {
      return fail(app::AppError::runtime("Failed to create config directory: " + made.error().message));
    }
  }
  // Serialized before the file is touched, so a configuration that cannot be written as YAML
  // leaves the old file alone.
  auto yaml = write_core_config(config);
  if (!yaml) return fail(app::AppError::runtime("Failed to serialize config: " + yaml.error()));
  // The time stamp makes two saves of an equal configuration differ in their text, so comparing
  // bytes does not show whether the settings changed.
  const std::string text = "# Quorvane Mihomo Configuration\n# Generated at: " +
                           format_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())) + "\n\n" + *yaml;
  if (auto written = write_file_atomic(path, text, 0600); !written) {
    return fail(app::AppError::runtime("Failed to write config file: " + written.error().message));
  }
  TV_LOG_INFO(kLogTarget, "Mihomo config saved to " + quoted_path(path));
  return {};
}

Result<std::filesystem::path, app::AppError> default_core_config_path() {
  auto dir = app::app_data_dir();
  if (!dir) return fail(std::move(dir).error());
  return *dir / "mihomo" / "config.yaml";
}

Result<std::filesystem::path, app::AppError> ensure_default_core_config() {
  auto path = default_core_config_path();
  if (!path) return path;
  // Only existence is checked; the contents of a file already there are neither read nor
  // validated.
  if (entry_exists(*path)) return path;
  auto saved = save_core_config(generate_default_core_config(default_user_settings()), *path);
  if (!saved) return fail(std::move(saved).error());
  return path;
}

}  // namespace tv::config
