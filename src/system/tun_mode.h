// The TUN switch: stores the setting, regenerates runtime.yaml with or without the TUN block, and moves
// the core between a child of the client and a core that the helper service runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_handle.h"
#include "app/errors.h"
#include "service/pipe_client.h"
#include "utils/result.h"

namespace tv::system {

template <class T>
using TunResult = Result<T, app::AppError>;

// The pauses and limits of the switch; tests shorten them.
struct TunTimings {
  std::chrono::milliseconds after_install{1000};
  std::chrono::milliseconds reinstall_pause{500};
  std::chrono::milliseconds core_ready_limit{15'000};
  std::chrono::milliseconds stop_poll_limit{3000};
  std::chrono::milliseconds stop_poll_interval{100};
};

TunTimings tun_timings();
void set_tun_timings(const TunTimings& timings);

// The service asked to run the core on `config`; ready once its controller answers.
TunResult<void> start_service_mode(const std::filesystem::path& config, const std::filesystem::path& core_binary,
                                   const service::PipeConfig& pipe = service::pipe_config());
// TUN off through the controller, STOP, STATUS polled until "Stopped" or the limit; mode NotRunning.
TunResult<void> stop_service_mode(const service::PipeConfig& pipe = service::pipe_config());

// The command body: the reply (`enable`) or the failure text. Emits "tun-status-changed" on success.
Result<bool> toggle_tun_mode(app::AppHandle& app, bool enable);

}  // namespace tv::system
