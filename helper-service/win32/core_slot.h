// The one proxy core the service runs: started from the paths a START request names, stopped by STOP and
// by the service's own stop, its output copied into the service log line by line.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_owner.h"
#include "platform/win32_text.h"
#include "utils/result.h"

namespace tv::service {

// The folder a core must lie in: the service program's folder, or its parent when that is "sidecar".
std::filesystem::path installation_folder_of(const std::filesystem::path& service_program);
Result<std::filesystem::path> own_installation_folder();

// Whether `path` lies in `folder` or below it, comparing components without regard to letter case.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The configuration path's parent folder as text: "." for a root or an empty path, "" for a bare name.
std::string config_folder_of(const std::string& config_path);

// The service's own requests (and in-process callers): an administrator's.
inline const CoreCaller kServiceItself{"", true};

// The caller as the log names it: its SID, or "an unknown user".
std::string caller_name(const CoreCaller& caller);

// The file name a core must have: the proxy core program's own (compared without regard to case).
inline constexpr const wchar_t* kCoreProgramName = L"mihomo.exe";

// The core's arguments: core, "-d", folder, "-f", config.
std::vector<std::string> core_arguments(const std::string& core_path, const std::string& config_path);

// Checks, with the client's own rights, that it may read the configuration; failure text for the reply.
using ReadCheck = std::function<Status(const std::string& config_path)>;

class CoreSlot {
 public:
  explicit CoreSlot(std::filesystem::path installation_folder);
  ~CoreSlot();
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;

  // Starts the core on behalf of `caller`, replacing one that runs; only an administrator or the user who
  // started a core that still runs may replace it.
  Status start_core(const std::string& config_path, const std::string& core_path, const ReadCheck& may_read = {},
                    const CoreCaller& caller = kServiceItself);
  void kill_core_process();
  // STOP from `caller`: refused when a core that still runs was started by another user.
  Status stop_core_for(const CoreCaller& caller);
  // "Stopped" or "Running|<pid>", from the slot alone.
  std::string status();

 private:
  struct Record {
    win32::Handle process;
    win32::Handle thread;
    unsigned long pid = 0;
    std::string owner;
  };
  bool may_control(const CoreCaller& caller) const;
  std::filesystem::path installation_folder_;
  std::mutex mutex_;
  std::optional<Record> core_;
};

}  // namespace tv::service
