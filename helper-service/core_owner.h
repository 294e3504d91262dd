// Who may stop or replace the core the service runs, decided the same way on every platform: the
// platform code only says who the caller is.
#pragma once

#include <string>

namespace tv::service {

// The caller of a request: its user (a uid or a SID as text; empty when it could not be told) and
// whether it holds administrator rights (root, LocalSystem, an elevated administrator).
struct CoreCaller {
  std::string user;
  bool privileged = false;
};

// The refusal for a caller who is neither privileged nor the user who started the running core.
inline constexpr const char* kNotYourCore = "The running core was started by another user";

// Whether `caller` may stop or replace the core that `owner` started. With no core, or one that has
// ended by itself, anyone may; otherwise an administrator or the core's own user, never an unknown one.
bool may_control_core(bool core_running, const std::string& owner, const CoreCaller& caller);

}  // namespace tv::service
