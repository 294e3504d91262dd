// The core in service mode: the helper service asked to start the core on a configuration and waited for, or
// asked to stop it, as the TUN switch, restart_core and the exit clean-up need.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/core_api.h"
#include "service/pipe_client.h"

namespace tv::core {

// The waits of the two operations; tests shorten them.
struct ServiceModeTimings {
  std::chrono::milliseconds core_ready_limit{15'000};
  std::chrono::milliseconds stop_poll_limit{3000};
  std::chrono::milliseconds stop_poll_interval{100};
};

ServiceModeTimings service_mode_timings();
void set_service_mode_timings(const ServiceModeTimings& timings);

// A core that runs is stopped first; the configuration's ports are checked (as a child's would be), the service
// is sent START, and the run is recorded once the controller of the service's own core process answers. `tun`:
// the configuration carries the TUN block.
AppResult<void> start_service_mode(const std::filesystem::path& config, const std::filesystem::path& core_binary,
                                   const service::PipeConfig& pipe = service::pipe_config(), bool tun = true);
// TUN off through the controller, the run ended, STOP, STATUS polled until "Stopped" or the limit. A STOP the
// service refuses leaves the core recorded as running (under a new run number).
AppResult<void> stop_service_mode(const service::PipeConfig& pipe = service::pipe_config());

}  // namespace tv::core
