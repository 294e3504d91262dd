// Where the helper service finds its socket, log and service manager. Each value is read from an
// environment variable so tests can move everything into a private folder; unset means the default:
//   TESSAVORN_SERVICE_SOCKET    /run/tessavorn/Tessavorn_service.sock  (shared with the client)
//   TESSAVORN_SERVICE_LOG       /var/log/quorvane-service.log
//   TESSAVORN_SYSTEMCTL         systemctl                               (program, searched in PATH)
//   TESSAVORN_UNIT_DIR          /etc/systemd/system
//   TESSAVORN_SERVICE_IO_MS     5000    (time a client gets to send its request or take its reply)
#pragma once

#include <chrono>
#include <string>

namespace tv::service {

inline constexpr const char* kServiceName = "Tessavorn_service";
inline constexpr const char* kUnitName = "Tessavorn_service.service";

struct Settings {
  std::string socket_path;
  std::string log_path;
  std::string systemctl;
  std::string unit_dir;
  std::chrono::milliseconds io_timeout{5000};
};

// The settings as the environment gives them now.
Settings settings_from_env();

}  // namespace tv::service
