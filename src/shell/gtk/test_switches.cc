/*
 * Hands the automation flag first to the loopback switches, then to the platform switch, whose
 * name reaches only page scripts built afterwards.
 */
#include "shell/gtk/test_switches.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/test_switches.h"
#include "shell/gtk/page_bridge.h"
#include "shell/loopback_switches.h"

namespace tv::shell::gtk {

namespace {

void apply_platform_switch(bool automation) {
  auto name = app::test_switch(app::kTestPlatformVariable);
  if (!name) return;
  // A refused name is reported and the default stays, so start-up goes on.
  if (!automation || (*name != "android" && *name != "ios")) {
    std::fprintf(stderr, "%s ignored: honoured only for android or ios with automation on\n",
                 app::kTestPlatformVariable);
    return;
  }
  set_page_platform_name(*name);
}

}  // namespace

void apply_test_switches(bool automation) {
  apply_loopback_switches(automation);
  apply_platform_switch(automation);
}

}  // namespace tv::shell::gtk
