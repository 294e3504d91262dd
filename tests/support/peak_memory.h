// The test process's peak resident memory, started afresh before the code a test measures: what that code
// took at its height, in bytes.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include <unistd.h>

namespace tv::test {

// Starts the high-water mark afresh at the present resident size, and answers that size.
inline std::uint64_t reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The high-water mark of the resident size since reset_peak_memory (VmHWM).
inline std::uint64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace tv::test
