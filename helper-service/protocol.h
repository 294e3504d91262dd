// The request protocol: "VERSION", "START|<base64 config path>|<base64 core path>", "STOP" and
// "STATUS", each answered by one "OK|<result>" or "ERR|<message>" reply.
#pragma once

#include <string>
#include <string_view>

#include "core_process.h"
#include "ipc_server.h"
#include "routine_exchange.h"  // is_routine_request, for the server

namespace tv::service {

inline constexpr const char* kServiceVersion = "0.1.0";

// The reply to one request's raw bytes from `caller`; START, STOP and STATUS act on `core`. Logs the request,
// unless it is routine.
std::string reply_to(std::string_view request, const Caller& caller, CoreSlot& core);

}  // namespace tv::service
