// The process-wide TUN flag and the TUN commands that neither touch the settings nor the core:
// enable (after the elevation check), disable (timed), and the service-mode status.
#pragma once

#include <chrono>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "utils/result.h"

namespace tv::system {

struct TunStatus {
  bool enabled = false;
};

class TunManager {
 public:
  bool manage_routes() const { return manage_routes_; }
  TunStatus status() const;
  // Logs what the core does for the device and routes, then records the flag.
  void enable();
  // The time the step took.
  std::chrono::nanoseconds disable();

 private:
  const bool manage_routes_ = true;
  mutable std::shared_mutex mutex_;
  TunStatus status_;
};

// Created on first use, kept for the life of the process.
TunManager& tun_manager();

// Asks for elevation when the client is not privileged: E2001 "E2001: Permission denied" when declined,
// "Failed to request elevation: <e>" when the prompt cannot be shown.
Result<void, app::AppError> enable_tun_mode();
// {"secs": .., "nanos": ..}
nlohmann::ordered_json disable_tun_mode();
// Whether the core runs under the helper service.
bool get_tun_status();

}  // namespace tv::system
