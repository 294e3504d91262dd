#include "platform/descriptor_table.h"

#include <algorithm>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tv::platform {

namespace {

// The table's size as the kernel reports it.
std::size_t table_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

}  // namespace

std::size_t reserve_descriptors(std::size_t count) {
  rlimit limit{};
  if (count == 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return table_size();
  const auto highest = std::min<rlim_t>(count, limit.rlim_cur);
  if (highest == 0) return table_size();
  // A descriptor at the highest number makes the kernel size the table for it; closed again at once.
  const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (source >= 0) {
    const int high = ::fcntl(source, F_DUPFD_CLOEXEC, static_cast<int>(highest - 1));
    if (high >= 0) ::close(high);
    ::close(source);
  }
  return table_size();
}

}  // namespace tv::platform
