// Date-time texts: RFC 3339 in UTC or with an offset, strftime-style local and UTC forms, and the
// short duration form used in log lines ("100ms", "1.6s").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "utils/clock.h"
#include "utils/result.h"

namespace tv {

// "2025-03-01T08:15:30.250Z": fraction of 3, 6 or 9 digits as the value needs, none when zero.
std::string format_rfc3339_utc(SysTime t);

// As above with a numeric offset instead of "Z": "2025-01-15T10:30:45.123456700+08:00" ("+00:00" for zero).
std::string format_rfc3339_offset(SysTime t, std::chrono::seconds offset);

// With the local time zone's offset at that moment.
std::string format_rfc3339_local(SysTime t);

// Reads any RFC 3339 date-time ("T", "t" or a blank between date and time; "Z", "z" or +hh:mm / -hh:mm)
// and returns the moment in UTC.
Result<SysTime> parse_rfc3339(std::string_view text);

// strftime-style formatting in local time and in UTC; the default is "%Y-%m-%d %H:%M:%S".
std::string format_local(SysTime t, const char* format = "%Y-%m-%d %H:%M:%S");
std::string format_utc(SysTime t, const char* format = "%Y-%m-%d %H:%M:%S");

// The local time zone's offset from UTC at that moment.
std::chrono::seconds local_offset(SysTime t);

// A duration with its unit behind the number: "0ns", "12µs", "100ms", "1.6s", "15.002345s".
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace tv
