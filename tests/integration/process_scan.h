// The processes that run a program, found by their /proc exe link, for tests that must see what a client
// left running.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tv::test {

// Those whose command line also holds `needle` when it is not empty.
inline std::vector<pid_t> processes_running(const std::filesystem::path& program, const std::string& needle = "") {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    const std::string base = "/proc/" + std::to_string(pid);
    if (std::filesystem::read_symlink(base + "/exe", ec) != program) continue;
    if (!needle.empty()) {
      // Read by hand: a process that ends meanwhile fails the read, which a stream would throw for.
      std::string cmdline;
      const int fd = ::open((base + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) cmdline.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
      if (cmdline.find(needle) == std::string::npos) continue;
    }
    out.push_back(pid);
  }
  if (proc != nullptr) ::closedir(proc);
  return out;
}

}  // namespace tv::test
