// Records a core as running without starting one, for tests of what asks the running core's record (the
// desktop proxy's port, the in-app browser's, the delay probe's): a core of the helper service, whose listener
// the client cannot look into, so no process is needed. Its watch waits past the end of any test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "config/core_listeners.h"
#include "core/core_manager.h"

namespace tv::test {

inline void pretend_core_listens_on(std::optional<std::uint16_t> mixed_port) {
  auto& manager = core::core_manager();
  auto timings = manager.timings();
  timings.service_watch = std::chrono::hours(1);
  manager.set_timings(timings);
  manager.note_service_stopped();
  config::CoreListeners listeners;
  listeners.mixed_port = mixed_port;
  manager.note_service_started({}, listeners, false);
}

}  // namespace tv::test
