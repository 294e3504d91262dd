/*
 * Prints one timestamped line per call, under a lock so that lines from several threads stay
 * whole.
 */
#include "log.h"

#include "model.h"

#include <cstdio>
#include <mutex>

namespace standin {

void log_line(const char* level, const std::string& message) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::printf("time=\"%s\" level=%s msg=\"%s\"\n", now_rfc3339().c_str(), level, message.c_str());
  std::fflush(stdout);
}

}  // namespace standin
