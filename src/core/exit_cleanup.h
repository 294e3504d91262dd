// The clean-up when the client exits: the system proxy back to direct first, then the core: a child core
// is killed; a core the helper service runs gets TUN switched off, STOP, and a short STATUS poll until it
// reports stopped.
#pragma once

#include <chrono>
#include <functional>

#include "service/pipe_client.h"

namespace tv::core {

struct ExitCleanupOptions {
  service::PipeConfig pipe = service::pipe_config();
  std::chrono::milliseconds poll_interval{100};
};

// The system-proxy step, set by the part that owns the system proxy (replacing an earlier one).
void set_exit_proxy_step(std::function<void()> step);
// The step after the core is gone: the stored TUN switch follows (set by the part that owns the switch).
void set_exit_tun_step(std::function<void()> step);

// Never fails and never waits without bound; every failure is dropped.
void cleanup_core_on_exit(const ExitCleanupOptions& options = {});

}  // namespace tv::core
