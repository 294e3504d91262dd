// GTK's settings as the web engine reads them for its caret, under a real display: the test program runs its case
// again under a virtual display of its own when it has none.
#include "shell/gtk/caret_blink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "utils/process.h"

namespace tv::shell::gtk {
namespace {

using namespace std::chrono_literals;

constexpr int kDay = 24 * 60 * 60 * 1000;
constexpr const char* kUnderDisplay = "TV_CARET_TEST_UNDER_DISPLAY";

struct Blink {
  bool on;
  int time_ms;
};

Blink read(GtkSettings* settings) {
  gboolean on = FALSE;
  int time_ms = 0;
  g_object_get(settings, "gtk-cursor-blink", &on, "gtk-cursor-blink-time", &time_ms, nullptr);
  return {on != FALSE, time_ms};
}

void set(GtkSettings* settings, Blink blink) {
  g_object_set(settings, "gtk-cursor-blink", blink.on, "gtk-cursor-blink-time", blink.time_ms, nullptr);
}

TEST(CaretBlink, NoBlinkingBecomesASteadyCaretAtStartAndWhenTheDesktopTurnsItOffLater) {
  if (!g_getenv("DISPLAY") && !g_getenv(kUnderDisplay)) {
    auto xvfb = run({"sh", "-c", "command -v xvfb-run"}, 5s);
    if (!xvfb || !xvfb->status.success()) GTEST_SKIP() << "no display and no xvfb-run";
    const auto self = std::filesystem::canonical("/proc/self/exe").string();
    auto again = run({"env", std::string(kUnderDisplay) + "=1", "xvfb-run", "-a", self,
                      "--gtest_filter=CaretBlink.*"},
                     120s);
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(again->out.find("[  PASSED  ] 1 test"), std::string::npos) << again->out << again->err;
    return;
  }
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_NE(settings, nullptr);

  set(settings, {false, 1200});
  keep_caret_steady(settings);
  EXPECT_TRUE(read(settings).on);
  EXPECT_EQ(read(settings).time_ms, kDay);

  // A blinking caret is the desktop's choice, its pace included.
  set(settings, {true, 800});
  EXPECT_TRUE(read(settings).on);
  EXPECT_EQ(read(settings).time_ms, 800);

  set(settings, {false, 800});
  EXPECT_TRUE(read(settings).on);
  EXPECT_EQ(read(settings).time_ms, kDay);
}

}  // namespace
}  // namespace tv::shell::gtk
