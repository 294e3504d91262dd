/*
 * Pins down who may call which command, which URLs may be opened and which paths are in the file
 * scope. check_call weighs the caller together with the command name: from the main page plain
 * names pass, while names of the form plugin:window|close pass only if that operation is granted.
 * The URL and path checks are separate functions that know nothing of the caller.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tv::shell {
namespace {

// After the window label come two flags: whether the page has the app's own origin, and whether
// the call comes from the top frame and not from an iframe.
const Caller kMainPage{"main", true, true};

TEST(Permissions, MainPageMayCallOwnCommands) {
  EXPECT_TRUE(check_call("get_version", kMainPage).ok());
  EXPECT_TRUE(check_call("nope", kMainPage).ok());  // unknown names are the dispatcher's business
}

TEST(Permissions, EveryOtherCallerIsRefusedEverything) {
  // The first four each differ from the main page in a single value, so each condition is shown to
  // be needed by itself. "Main" shows that labels are case-sensitive.
  const Caller others[] = {
      {"main", true, false},     // an iframe of the main page
      {"main", false, true},     // the main window showing another origin
      {"browser", true, true},   // the in-app browser window
      {"Main", true, true},
      {"", false, false},
  };
  for (const auto& caller : others) {
    for (const char* command : {"get_version", "start_core", "plugin:window|close", "plugin:vpn|startVpn"}) {
      const auto result = check_call(command, caller);
      // Stops here on an allowed call, because error() below may only be read from a failed
      // result.
      ASSERT_FALSE(result.ok()) << command << " from " << caller.window_label;
      // The wording names the command alone, so it does not tell whether the caller or the command
      // was the cause.
      EXPECT_EQ(result.error(), std::string("Command ") + command + " not allowed");
    }
  }
}

TEST(Permissions, GrantedWindowOperations) {
  for (const char* op : {"close", "minimize", "set_size", "start_dragging", "toggle_maximize",
                         "internal_toggle_maximize", "scale_factor", "current_monitor", "inner_size"}) {
    EXPECT_TRUE(check_call(std::string("plugin:window|") + op, kMainPage).ok()) << op;
  }
  EXPECT_TRUE(check_call("plugin:webview|set_zoom", kMainPage).ok());
  EXPECT_TRUE(check_call("plugin:event|listen", kMainPage).ok());
  EXPECT_TRUE(check_call("plugin:event|emit", kMainPage).ok());
  EXPECT_TRUE(check_call("plugin:opener|reveal_item_in_dir", kMainPage).ok());
  EXPECT_TRUE(check_call("plugin:clipboard-manager|write_text", kMainPage).ok());
}

TEST(Permissions, RefusedFacilityCommands) {
  // Grants go by exact name and do not spread to neighbours: toggle_maximize is granted but
  // maximize is not, write_text but not read_text, and start_vpn is refused because the granted
  // spelling is startVpn. The last three have no operation, an empty facility and an unknown
  // facility.
  for (const char* command :
       {"plugin:window|show", "plugin:window|hide", "plugin:window|set_focus", "plugin:window|maximize",
        "plugin:window|unmaximize", "plugin:window|set_position", "plugin:window|center",
        "plugin:window|set_decorations", "plugin:window|set_shadow", "plugin:window|set_always_on_top",
        "plugin:window|create", "plugin:webview|create_webview", "plugin:os|platform", "plugin:shell|spawn",
        "plugin:shell|execute", "plugin:window-state|save_window_state", "plugin:vpn|start_vpn",
        "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|clear",
        "plugin:window", "plugin:|close", "plugin:nothing|close"}) {
    EXPECT_FALSE(check_call(command, kMainPage).ok()) << command;
  }
}

TEST(Permissions, VpnPluginGrantsItsTwentySevenCamelCaseCommands) {
  // Counting through a set makes a repeated name fail as well as a missing one.
  EXPECT_EQ(std::set<std::string_view>(kVpnCommands.begin(), kVpnCommands.end()).size(), 27u);
  EXPECT_EQ(kVpnCommands.front(), "startVpn");
  EXPECT_EQ(kVpnCommands.back(), "openFileInExplorer");
  for (auto command : kVpnCommands) {
    EXPECT_TRUE(check_call("plugin:vpn|" + std::string(command), kMainPage).ok()) << command;
  }
  // The ids come in pairs, allow then deny, in command order. Command i sits at 2i and 2i + 1, so
  // the last of the 27, at index 26, has its deny id at 53.
  const auto ids = vpn_permission_ids();
  EXPECT_EQ(ids[0], "allow-startVpn");
  EXPECT_EQ(ids[1], "deny-startVpn");
  EXPECT_EQ(ids[53], "deny-openFileInExplorer");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 54u);
}

TEST(Permissions, OpenerUrlPatterns) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a", true}, {"http://127.0.0.1:8080/", true}, {"mailto:a@b.c", true},
      {"tel:+123", true},              {"file:///etc/passwd", false},    {"ftp://host/x", false},
      {"javascript:alert(1)", false},  {"HTTPS://x", false},             {"https:", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed_to_open(c.url), c.allowed) << c.url;
}

TEST(Permissions, FileScopeIsTheDownloadsFolderAndItsDirectEntries) {
  const std::filesystem::path downloads = "/home/u/Downloads";
  struct Case {
    const char* path;
    bool allowed;
  };
  // A path is judged by where it leads: the one with ".." ends up in /home/u/.ssh and is refused,
  // while "./a.txt" is still a direct entry. Downloads2 shares the leading text but is another
  // folder, and a relative path is refused.
  const Case cases[] = {
      {"/home/u/Downloads", true},
      {"/home/u/Downloads/", true},
      {"/home/u/Downloads/report.zip", true},
      {"/home/u/Downloads/sub/report.zip", false},
      {"/home/u/Downloads/../.ssh/id_rsa", false},
      {"/home/u/Downloads/./a.txt", true},
      {"/home/u/Downloads2/a.txt", false},
      {"/home/u/a.txt", false},
      {"Downloads/a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_in_file_scope(c.path, downloads), c.allowed) << c.path;
  // With no downloads folder known, nothing is in scope.
  EXPECT_FALSE(path_in_file_scope("/home/u/Downloads/a", ""));
}

}  // namespace
}  // namespace tv::shell
