// The service's life under the service manager: report readiness, serve the socket until SIGTERM
// (stop) or SIGINT (shutdown), then stop the server and the core and end.
#pragma once

#include "service_settings.h"
#include "utils/result.h"

namespace tv::service {

// The whole service run; logs its own failure. Returns when the service has stopped.
void service_main(const Settings& settings);

// The body of service_main: succeeds after an orderly stop.
Status run_service_inner(const Settings& settings);

}  // namespace tv::service
