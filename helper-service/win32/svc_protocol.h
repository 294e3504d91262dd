// The request protocol of the service pipe: "VERSION", "START|<base64 config>|<base64 core>", "STOP",
// "STATUS", each answered by one "OK|<result>" or "ERR|<message>".
#pragma once

#include <string>
#include <string_view>

#include "core_slot.h"

namespace tv::service {

inline constexpr const char* kServiceVersion = "0.1.0";

// The reply to one request's raw bytes from `caller`; START, STOP and STATUS act on `core`. `may_read`
// checks the configuration with the client's rights (none: not checked). Logs the request, unless it is routine.
std::string reply_to(std::string_view request, CoreSlot& core, const ReadCheck& may_read = {},
                     const CoreCaller& caller = kServiceItself);

}  // namespace tv::service
