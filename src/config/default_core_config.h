// The default core configuration (mihomo/config.yaml) for a client with neither a subscription nor an
// earlier configuration: free local ports, fixed values, the DNS override file laid over the DNS block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/errors.h"
#include "config/core_config.h"
#include "config/settings.h"
#include "utils/result.h"

namespace tv::config {

// True when a TCP listener can be bound on 127.0.0.1:port.
bool is_port_available(std::uint16_t port);
// The first port from `start` up to 65535 that is free and not excluded; `start` itself when none is.
std::uint16_t find_available_port(std::uint16_t start, const std::vector<std::uint16_t>& excluded);

// Builds the configuration for `settings`; never fails (a missing or bad DNS override file is skipped).
MihomoConfig generate_default_core_config(const UserSettings& settings);
// Writes the configuration behind its two comment lines, atomically and private to the user.
Result<void, app::AppError> save_core_config(const MihomoConfig& config, const std::filesystem::path& path);

// <app data>/mihomo/config.yaml.
Result<std::filesystem::path, app::AppError> default_core_config_path();
// That path, first written from the built-in default settings when nothing exists there.
Result<std::filesystem::path, app::AppError> ensure_default_core_config();

}  // namespace tv::config
