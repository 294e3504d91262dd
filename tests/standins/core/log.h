// Log lines on standard output, in the shape a proxy core prints them (the client relays them).
#pragma once

#include <string>

namespace standin {

void log_line(const char* level, const std::string& message);

}  // namespace standin
