/*
 * Pins the values a default-constructed AppState starts with, and the rule that the global app
 * handle stays the one stored first until it is reset.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "app/app_handle.h"

namespace tv::app {
namespace {

TEST(AppState, StartValues) {
  AppState state;
  EXPECT_EQ(state.browser_status.get(), BrowserStatus{});
  EXPECT_FALSE(state.browser_window_label.get().has_value());
  const BrowserConfig config = state.browser_config.get();
  EXPECT_EQ(config.proxy_host, "127.0.0.1");
  EXPECT_EQ(config.proxy_port, 7890);
  EXPECT_EQ(config.window_width, 420.0);
  EXPECT_EQ(config.window_height, 650.0);
  EXPECT_EQ(config.window_title, "Tessavorn Browser");
  EXPECT_FALSE(config.devtools_enabled);
  EXPECT_FALSE(config.user_agent.has_value());
  EXPECT_FALSE(state.app_config.get().auto_launch);
  const TrafficCounters traffic = state.traffic.get();
  EXPECT_EQ(traffic.upload + traffic.download + traffic.upload_speed + traffic.download_speed, 0u);
  EXPECT_FALSE(state.connected.get());
  // An ASSERT, so that a null pointer ends the test before the next lines dereference it.
  ASSERT_NE(state.browser_sessions, nullptr);
  EXPECT_FALSE(state.browser_sessions->current.get().has_value());
  EXPECT_TRUE(state.browser_sessions->history.get().empty());
}

// The methods do nothing because the test below only compares which object is stored.
class Handle final : public AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return false; }
  void request_exit(int) override {}
};

// The reset at the start keeps a handle stored earlier in the process from winning, and the one at
// the end keeps this test's handle from reaching later tests.
TEST(GlobalAppHandle, TheFirstStoreWins) {
  reset_global_app_handle_for_tests();
  EXPECT_EQ(global_app_handle(), nullptr);
  auto first = std::make_shared<Handle>();
  set_global_app_handle(first);
  set_global_app_handle(std::make_shared<Handle>());
  EXPECT_EQ(global_app_handle(), first);
  reset_global_app_handle_for_tests();
}

}  // namespace
}  // namespace tv::app
