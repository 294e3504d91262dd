/*
 * Finds who listens on a port by matching socket inodes: the kernel's TCP tables give the inodes
 * listening on the port, and the process's descriptor links show which sockets it holds. When the
 * descriptors cannot be read, the comparison falls back to user ids, which can only suggest an
 * owner, not prove one.
 */
#include "platform/port_owner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tv::platform {

namespace {

struct Listener {
  unsigned long inode = 0;
  uid_t uid = 0;
};

// The kernel prints socket states in hexadecimal; 0A is 10, TCP_LISTEN.
constexpr const char* kListenState = "0A";

// The listening sockets on `port` from one of the kernel's tables ("sl local rem st queues timer retr uid
// timeout inode").
void read_table(const char* path, std::uint16_t port, std::vector<Listener>& out) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    // The port is the hexadecimal part after the last colon: "0100007F:1F90" gives 0x1F90, which
    // is 8080.
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != kListenState) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    out.push_back({inode, static_cast<uid_t>(uid)});
  }
}

}  // namespace

PortOwner port_owner(pid_t pid, std::uint16_t port) {
  std::vector<Listener> listeners;
  read_table("/proc/net/tcp", port, listeners);
  read_table("/proc/net/tcp6", port, listeners);
  if (listeners.empty()) return PortOwner::None;
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* fds = ::opendir((proc + "/fd").c_str());
  if (fds == nullptr) {
    struct stat info {};
    // With no entry under /proc the process has ended, so the listener must belong to someone
    // else.
    if (::stat(proc.c_str(), &info) != 0) return PortOwner::Other;
    const bool same_user = std::any_of(listeners.begin(), listeners.end(),
                                       [&](const Listener& l) { return l.uid == info.st_uid; });
    return same_user ? PortOwner::Unknown : PortOwner::Other;
  }
  PortOwner owner = PortOwner::Other;
  while (dirent* entry = ::readdir(fds)) {
    // Room for "socket:[" with a 20-digit inode and its bracket; longer link targets are cut,
    // which is harmless as they are not sockets.
    char target[64];
    const std::string link = proc + "/fd/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // Skips "." and "..", which are not links, and descriptors closed since the listing was read.
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
    if (std::any_of(listeners.begin(), listeners.end(), [&](const Listener& l) { return l.inode == inode; })) {
      owner = PortOwner::Process;
      break;
    }
  }
  ::closedir(fds);
  return owner;
}

}  // namespace tv::platform
