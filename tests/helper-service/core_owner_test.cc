/*
 * Runs may_control_core over a table of running flag, recorded owner and caller, with ids as plain
 * text so that Unix user ids and Windows SIDs take the same path.
 */
#include "core_owner.h"

#include <gtest/gtest.h>

namespace tv::service {
namespace {

TEST(CoreOwner, OnlyAnAdministratorOrTheStarterControlsARunningCore) {
  const CoreCaller owner{"1000", false};
  const CoreCaller other{"1001", false};
  const CoreCaller admin{"0", true};
  const CoreCaller unknown{"", false};
  // An empty id matches nobody: compared as plain text, the two empty ids of the fifth row would
  // be equal and pass. Once the core has ended the owner no longer counts.
  const struct {
    const char* name;
    bool running;
    std::string owner;
    CoreCaller caller;
    bool allowed;
  } cases[] = {
      {"its starter", true, "1000", owner, true},
      {"another user", true, "1000", other, false},
      {"an administrator", true, "1000", admin, true},
      {"an unknown caller", true, "1000", unknown, false},
      {"an unknown caller of an unknown owner's core", true, "", unknown, false},
      {"another user, core ended by itself", false, "1000", other, true},
      {"a Windows user", true, "S-1-5-21-1-2-3-1001", CoreCaller{"S-1-5-21-1-2-3-1001", false}, true},
      {"another Windows user", true, "S-1-5-21-1-2-3-1001", CoreCaller{"S-1-5-21-1-2-3-1002", false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_control_core(c.running, c.owner, c.caller), c.allowed) << c.name;
}

}  // namespace
}  // namespace tv::service
