// The controller requests of the event streams, made cancellable by the stream's stop token so stopping a
// stream never waits for a slow or silent controller.
#pragma once

#include <stop_token>

#include "core/core_api.h"

namespace tv::events {

// GET /version answered 2xx with a version record.
bool controller_alive(const core::CoreApi& api, std::stop_token stop);

// GET /connections read as ConnectionsSummary (any status): E4003 on transport or read failure.
core::AppResult<core::ConnectionsSummary> fetch_connection_summary(const core::CoreApi& api, std::stop_token stop);

}  // namespace tv::events
