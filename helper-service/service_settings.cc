/*
 * Builds the settings from the environment, putting the default in place of a variable that is
 * unset or empty. Nothing is cached, so each call reads the environment again.
 */
#include "service_settings.h"

#include <cstdlib>
#include <string>

namespace tv::service {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::chrono::milliseconds io_timeout_from_env() {
  const std::string text = env_or("TESSAVORN_SERVICE_IO_MS", "");
  char* end = nullptr;
  const long ms = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  // Only a whole number from 1 to 60000 counts. "250ms" stops at the "m" and gives 5000, as do
  // 60001 and a number too large for long.
  if (ms <= 0 || ms > 60'000 || end == nullptr || *end != '\0') return std::chrono::milliseconds(5000);
  return std::chrono::milliseconds(ms);
}

}  // namespace

Settings settings_from_env() {
  return Settings{
      .socket_path = env_or("TESSAVORN_SERVICE_SOCKET", "/run/tessavorn/Tessavorn_service.sock"),
      .log_path = env_or("TESSAVORN_SERVICE_LOG", "/var/log/quorvane-service.log"),
      .systemctl = env_or("TESSAVORN_SYSTEMCTL", "systemctl"),
      .unit_dir = env_or("TESSAVORN_UNIT_DIR", "/etc/systemd/system"),
      .io_timeout = io_timeout_from_env(),
  };
}

}  // namespace tv::service
