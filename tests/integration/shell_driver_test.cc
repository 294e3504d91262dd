// The window and tray rules and the setup order, driven through the driver program's shell controls.
#include <gtest/gtest.h>

#include "integration/shell_log.h"
#include "support/cli_driver.h"
#include "support/private_env.h"

namespace tv {
namespace {

using nlohmann::json;

// Each request becomes one input line: dump() without an indent writes no line breaks and escapes
// those inside strings. The list order is the order in which the driver gets them.
std::vector<std::string> lines(std::initializer_list<json> requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.dump());
  return out;
}

// Visibility events between the replies `after` and `before` (by id), in order.
std::vector<bool> visibility_between(const test::CliRun& run, long after, long before) {
  // The range runs from the reply `after` to the reply `before`, so it holds what the later
  // requests caused, not what `after` itself caused. For (3, 5) that is requests 4 and 5, as
  // events are written ahead of the reply to their request.
  std::vector<bool> seen;
  // Zero stands for the start of the output, so events from setup, which precede the first reply,
  // are counted. The requests here number from 1 to keep 0 free for this.
  bool inside = after == 0;
  for (const auto& line : run.lines) {
    if (line.contains("id") && line["id"] == after) inside = true;
    // If `before` is never answered, the loop runs on and collects up to the end of the output.
    if (line.contains("id") && line["id"] == before) break;
    // Replies carry no "event" key; the default "" lets them pass without an exception.
    if (inside && line.value("event", "") == "window-visibility") seen.push_back(line["payload"]["visible"]);
  }
  return seen;
}

// All seven requests go to one process, so each step depends on the window state the previous one
// left. Request 5 is an unknown command on purpose: it shows that an error reply does not end the
// run, and it closes the range checked for the tray menu.
TEST(ShellDriver, CloseHidesToTrayShowBringsBackQuitEndsWithZero) {
  test::PrivateEnv env;
  const auto run = test::run_cli(lines({
                                     {{"id", 1}, {"shell", "close"}},
                                     {{"id", 2}, {"shell", "window"}},
                                     {{"id", 3}, {"cmd", "get_version"}, {"args", json::object()}},
                                     {{"id", 4}, {"shell", "tray_menu"}, {"item", "show_window"}},
                                     {{"id", 5}, {"cmd", "nope"}, {"args", json::object()}},
                                     {{"id", 6}, {"shell", "tray_menu"}, {"item", "quit"}},
                                     {{"id", 7}, {"cmd", "get_version"}, {"args", json::object()}},
                                 }),
                                 env.variables());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(visibility_between(run, 0, 2), (std::vector<bool>{true, false}));  // setup focus, then close
  // The close changed the window's state without minimising it: hidden and minimised are separate
  // flags.
  EXPECT_EQ(run.reply(2)["value"], (json{{"visible", false}, {"focused", false}, {"minimized", false}}));
  EXPECT_EQ(run.reply(3)["value"], "1.0.0");  // the process goes on after the close
  EXPECT_EQ(visibility_between(run, 3, 5), (std::vector<bool>{true, true}));  // bring-up, then the focus rule
  EXPECT_EQ(run.reply(5)["error"], "Command nope not found");
  EXPECT_TRUE(run.reply(6)["ok"].get<bool>());
  // A null from reply() means that the output has no line with that id, so this tells an
  // unanswered request from a refused one.
  EXPECT_TRUE(run.reply(7).is_null());  // nothing is read after quit

  const auto messages = test::read_log_messages(env.app_dir());
  // Other messages may come between these, but the order is fixed: the tray is ready before the
  // window is shown, and cleanup follows the quit request.
  EXPECT_TRUE(test::in_order(messages, {"Tessavorn starting...", "Global AppHandle initialized",
                                        "Initializing system tray...", "System tray initialized successfully",
                                        "Main window shown", "Main window hidden to tray (linux)",
                                        "Tray: Quit requested", "Application exiting, cleaning up...",
                                        "Cleanup completed"}))
      << testing::PrintToString(messages);
}

// Each check looks at the slice between two neighbouring replies, so an event can be pinned to the
// request that caused it. The requests must keep their order, as the number of events depends on
// whether the window is already visible and focused.
TEST(ShellDriver, MinimiseRestoreAndTrayClicks) {
  test::PrivateEnv env;
  const auto run = test::run_cli(lines({
                                     {{"id", 1}, {"shell", "minimize"}},
                                     {{"id", 2}, {"shell", "restore"}},
                                     {{"id", 3}, {"shell", "blur"}},
                                     {{"id", 4}, {"shell", "tray_click"}, {"button", "right"}},
                                     {{"id", 5}, {"shell", "tray_click"}, {"state", "down"}},
                                     {{"id", 6}, {"shell", "tray_click"}},
                                     {{"id", 7}, {"shell", "tray_click"}, {"kind", "double_click"}},
                                     {{"id", 8}, {"shell", "focus"}, {"label", "browser"}},
                                     {{"id", 9}, {"shell", "close"}, {"label", "browser"}},
                                     {{"id", 10}, {"shell", "tray_click"}, {"kind", "hover"}},
                                 }),
                                 env.variables());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(visibility_between(run, 0, 1).size(), 2u);                       // setup's focus, then minimise
  EXPECT_EQ(visibility_between(run, 0, 1).back(), false);
  EXPECT_EQ(visibility_between(run, 1, 2), (std::vector<bool>{true}));      // restore gives the focus back
  // The range covers requests 3 to 5: of the tray clicks, neither the right button nor the press
  // of a button brings the window up.
  EXPECT_TRUE(visibility_between(run, 2, 5).empty());                       // blur, right click, press
  // Request 6 names no button, state or kind, so the driver's defaults apply, and those count as
  // the click that shows the window.
  EXPECT_EQ(visibility_between(run, 5, 6), (std::vector<bool>{true, true}));  // release: bring-up + focus
  EXPECT_EQ(visibility_between(run, 6, 7), (std::vector<bool>{true}));      // already focused
  EXPECT_EQ(visibility_between(run, 7, 8), (std::vector<bool>{true}));      // any window's focus counts
  // Closing the main window reports false, but closing "browser" reports nothing; only the log
  // line checked at the end shows that it was handled.
  EXPECT_TRUE(visibility_between(run, 8, 9).empty());
  // An unknown click kind is refused in its own reply, while the exit code checked above stays 0.
  EXPECT_FALSE(run.reply(10)["ok"].get<bool>());
  EXPECT_TRUE(test::in_order(test::read_log_messages(env.app_dir()), {"Non-main window closing: browser"}));
}

// The window is closed first so that the second start finds it hidden and has something to change.
TEST(ShellDriver, SecondInstanceShowsAHiddenWindowWithoutAnEventOfItsOwn) {
  test::PrivateEnv env;
  const auto run = test::run_cli(lines({
                                     {{"id", 1}, {"shell", "close"}},
                                     {{"id", 2}, {"shell", "second_instance"}},
                                     {{"id", 3}, {"shell", "window"}},
                                 }),
                                 env.variables());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One event here against two for the tray's show_window: the tray path reports its own bring-up
  // as well as the focus, a second start only the focus.
  EXPECT_EQ(visibility_between(run, 1, 2), (std::vector<bool>{true}));  // from the focus rule only
  EXPECT_EQ(run.reply(3)["value"], (json{{"visible", true}, {"focused", true}, {"minimized", false}}));
}

}  // namespace
}  // namespace tv
