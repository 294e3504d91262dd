// The one proxy core process the service runs: start (after checking what the caller asks for),
// stop, status, and the threads that copy the core's output into the service log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core_owner.h"
#include "unique_fd.h"
#include "utils/result.h"

namespace tv::service {

// The file name a core must have: the proxy core program's own.
inline constexpr const char* kCoreProgramName = "mihomo";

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
// regular file, a file that `caller` does not own, and a file whose folder (the core's "-d" folder)
// `caller` does not own or others may write to. Root's files are thus root's alone.
Result<UniqueFd> open_config_for(const std::string& config_path, uid_t caller);

// Lines of a configuration that the core's output must not carry into the log.
class ConfigLines {
 public:
  // Reads at most the first 16 MiB of the open configuration, without moving its offset.
  static ConfigLines read_from(int fd);
  explicit ConfigLines(std::string_view text);

  // Whether `line` holds one of the configuration's lines (blanks around it aside) that is at least
  // kMinLength bytes long. A list item keeps its dash, so a core naming a node or a group it was
  // given (as every connection line does) is not taken for a copy of the list.
  bool found_in(std::string_view line) const;

  static constexpr size_t kMinLength = 8;

 private:
  std::unordered_map<std::string, std::vector<std::string>> by_prefix_;
};


class CoreSlot {
 public:
  explicit CoreSlot(std::filesystem::path installation_folder);
  ~CoreSlot();
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;

  // Starts the core at `core_path` with the configuration at `config_path` on behalf of `caller`,
  // replacing a core that runs. `core_path` must resolve to the installation folder's own core program
  // (<installation folder>/mihomo), not to a file of that name anywhere below it. On failure a running core is left alone unless it was already stopped.
  // Only root and the user who started a core that still runs may replace it.
  Status start_core(const std::string& config_path, const std::string& core_path, uid_t caller);

  // Stops and forgets the recorded core, if any.
  void kill_core_process();

  // The same on request of `caller`: refused when a core that still runs was started by someone
  // else and `caller` is not root.
  Status stop_core_for(uid_t caller);

  // "Running|<pid>" while the recorded core runs; "Stopped" once it has ended (by itself too) or with none.
  std::string status();

 private:
  std::filesystem::path installation_folder_;
  // The recorded core. `ended` marks one already waited for (replaced by a START whose new core
  // failed to start): it is still reported, but its id may belong to someone else now.
  struct Record {
    pid_t pid;
    bool ended;
    uid_t owner;
  };
  // Whether `caller` may stop or replace the recorded core (marks one that has exited as ended).
  bool may_replace(uid_t caller);
  std::mutex mutex_;
  std::optional<Record> core_;
};

}  // namespace tv::service
