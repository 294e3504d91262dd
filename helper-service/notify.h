// Status reports to systemd (or a stand-in) through the datagram socket named by NOTIFY_SOCKET.
#pragma once

#include <string_view>

#include "utils/result.h"

namespace tv::service {

// Sends `state` (such as "READY=1") to the socket named by NOTIFY_SOCKET. Without the variable there
// is no manager to tell and this succeeds doing nothing.
Status notify_manager(std::string_view state);

// Sends `state` to the notify socket `address` (a path, or an abstract name written with a leading '@').
Status send_notify(std::string_view address, std::string_view state);

}  // namespace tv::service
