/*
 * Checks that GDK_GL is set to "disable" just when no GPU rendering is available, and that a value
 * set beforehand stays as it was.
 */
#include "shell/gtk/render_policy.h"

#include <gtest/gtest.h>

#include "shell/render_mode.h"

namespace tv::shell::gtk {
namespace {

TEST(KeepGtkOffGl, OnlyWithoutAGpuAndNeverOverTheUsersOwnSetting) {
  const bool cpu = !gpu_rendering_available();
  g_unsetenv("GDK_GL");
  EXPECT_EQ(keep_gtk_off_gl(), cpu);
  EXPECT_STREQ(g_getenv("GDK_GL"), cpu ? "disable" : nullptr);

  g_setenv("GDK_GL", "always", TRUE);
  EXPECT_FALSE(keep_gtk_off_gl());
  EXPECT_STREQ(g_getenv("GDK_GL"), "always");
  g_unsetenv("GDK_GL");
}

}  // namespace
}  // namespace tv::shell::gtk
