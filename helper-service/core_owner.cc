/*
 * With a core running, an unprivileged caller whose user is empty is refused, even if the owner is
 * empty too.
 */
#include "core_owner.h"

namespace tv::service {

bool may_control_core(bool core_running, const std::string& owner, const CoreCaller& caller) {
  if (!core_running || caller.privileged) return true;
  return !caller.user.empty() && caller.user == owner;
}

}  // namespace tv::service
