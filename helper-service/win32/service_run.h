// The service's life under the Service Control Manager: the dispatcher's entry, the control handler and the
// status reports; the pipe server runs while the service does and the core is stopped before it ends.
#pragma once

#include <string>

#include "utils/result.h"

namespace tv::service {

// Hands the service table to the dispatcher; returns when the service has stopped.
Status run_dispatcher();

// The result a control code gets from the handler (NO_ERROR or ERROR_CALL_NOT_IMPLEMENTED), and whether
// it asks the service to stop.
unsigned long control_result(unsigned long control);
bool control_stops(unsigned long control);

}  // namespace tv::service
