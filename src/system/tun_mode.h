// The TUN switch: stores the setting, regenerates runtime.yaml with or without the TUN block, and moves
// the core between a child of the client and a core that the helper service runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/errors.h"
#include "core/core_lifecycle.h"
#include "core/service_mode.h"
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

using core::start_service_mode;
using core::stop_service_mode;

// The command body: the reply (`enable`) or the failure text. Emits "tun-status-changed" on success. A switch
// that stopped the core and could not bring one back ends the connection through `hooks`; one that put another
// core in its place has the desktop follow it.
Result<bool> toggle_tun_mode(app::AppHandle& app, bool enable, app::AppState& state, const core::CoreHooks& hooks);

// The stored switch follows what runs: off unless the helper service runs the core. Emits
// "tun-status-changed" {"enabled": false} through `app` when it changed.
void tun_follows_core(app::AppHandle& app);

}  // namespace tv::system
