// The one proxy core process the service runs: start (after checking what the caller asks for),
// stop, status, and the threads that copy the core's output into the service log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "unique_fd.h"
#include "utils/result.h"

namespace tv::service {

// The folder a core must lie in: the service executable's folder, or its parent when that folder is
// named "sidecar". `exe` is the executable's canonical path.
std::filesystem::path installation_folder_of(const std::filesystem::path& exe);

// The installation folder of the running program.
Result<std::filesystem::path> own_installation_folder();

// The folder handed to the core with "-d": the configuration path's parent as text, "." when the
// path has none (empty or the root), "" for a bare file name.
std::string config_folder_of(const std::string& config_path);

// Whether canonical `path` lies inside canonical `folder`, compared component by component.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Opens the configuration for the core: refuses symbolic links anywhere on the path, anything but a
// regular file, and a file owned by neither `caller` nor root.
Result<UniqueFd> open_config_for(const std::string& config_path, uid_t caller);

class CoreSlot {
 public:
  explicit CoreSlot(std::filesystem::path installation_folder);
  ~CoreSlot();
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;

  // Starts the core at `core_path` with the configuration at `config_path` on behalf of `caller`,
  // replacing a core that runs. On failure a running core is left alone unless it was already stopped.
  Status start_core(const std::string& config_path, const std::string& core_path, uid_t caller);

  // Stops and forgets the recorded core, if any.
  void kill_core_process();

  // "Stopped", or "Running|<pid>" for the recorded core (whether or not it has ended by itself).
  std::string status();

 private:
  std::filesystem::path installation_folder_;
  // The recorded core. `ended` marks one already waited for (replaced by a START whose new core
  // failed to start): it is still reported, but its id may belong to someone else now.
  struct Record {
    pid_t pid;
    bool ended;
  };
  std::mutex mutex_;
  std::optional<Record> core_;
};

}  // namespace tv::service
