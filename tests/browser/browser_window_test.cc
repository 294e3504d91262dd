/*
 * Drives the isolated browser's window functions against a window shell held in memory. Opening
 * begins a session and then creates a window or reuses the one whose label the app state keeps;
 * navigating, running scripts, clearing data and closing find the window through that label. The
 * shell's user can close or hide a window without the state being told, so label and window may
 * disagree until the next open sorts it out. Log records are checked along with results, including
 * that they name hosts without paths or tokens.
 */
#include "browser/browser_window.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/private_env.h"

namespace tv::browser {
namespace {

using app::BrowserStatusKind;

// The proxy check never leaves the machine: every name "resolves" to nothing.
Result<std::vector<SocketAddress>> no_names(const std::string&, std::uint16_t) {
  return std::vector<SocketAddress>{};
}

// Holds one app state and one shell for the calls of a test, with the proxy check kept away from
// the network.
class BrowserWindow : public ::testing::Test {
 protected:
  BrowserWindow() : logs(env.root() / "logs", "tessavorn::browser") {
    options.resolver = no_names;
    // The window's proxy and the checked one are separate settings: windows get port 7890, while
    // the check goes to the configured port 1.
    options.window_proxy = "http://127.0.0.1:7890";
    // A closed port for the proxy check.
    app::BrowserConfig config = read_browser_config(state);
    // The check fails on this port, so the tests that open windows also show that an unavailable
    // proxy leads to a warning and does not stop the window.
    config.proxy_port = 1;
    replace_browser_config(state, config);
  }

  Result<std::string, app::AppError> open(std::optional<std::string> url = std::nullopt) {
    return open_browser(state, shell, url, options);
  }
  // Dereferences the window without a check, so the label must belong to a window that is still in
  // the shell.
  std::vector<std::string> scripts(const std::string& label) { return shell.window(label)->scripts; }
  // "isolated_browser_12" gives 12. A label shorter than the prefix would make substr throw.
  static int number(const std::string& label) { return std::stoi(label.substr(std::string("isolated_browser_").size())); }

  // Must stay above logs, which is built from this environment's folder; members are constructed
  // in the order they are declared.
  test::PrivateEnv env;
  test::LogCapture logs;
  app::AppState state;
  MemoryWindowShell shell;
  OpenOptions options;
};

TEST_F(BrowserWindow, OpenReuseCloseAndReopen) {
  auto first = open();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(first->starts_with("isolated_browser_"));
  EXPECT_EQ(read_browser_status(state).kind, BrowserStatusKind::Open);
  auto window = shell.window(*first);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url, "about:blank");
  EXPECT_EQ(window->options.title, "Tessavorn Browser");
  EXPECT_EQ(window->options.width, 420.0);
  EXPECT_EQ(window->options.height, 650.0);
  EXPECT_EQ(window->options.min_width, 360.0);
  EXPECT_EQ(window->options.min_height, 400.0);
  EXPECT_EQ(window->options.proxy, "http://127.0.0.1:7890");
  EXPECT_EQ(browser_get_url(state, shell).value(), "about:blank");
  const auto first_session = state.browser_sessions->current.get()->id;

  // The window is reused but a new session begins, which moves the first one into the history.
  auto again = open("https://example.com/");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(shell.window_count(), 1u);
  ASSERT_EQ(state.browser_sessions->history.get().size(), 1u);
  EXPECT_EQ(state.browser_sessions->history.get()[0].id, first_session);

  // The user closes the window: nothing notices until the next open.
  shell.user_close(*first);
  EXPECT_EQ(status_json(read_browser_status(state)), "open");
  auto third = open();
  ASSERT_TRUE(third);
  // Each window created gets the next number, so one more than the first shows that exactly one
  // new window was made.
  EXPECT_EQ(number(*third), number(*first) + 1);

  // A hidden window is replaced.
  shell.set_visible(*third, false);
  auto fourth = open();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(number(*fourth), number(*third) + 1);
  EXPECT_FALSE(shell.window(*third));

  // Without a choice, closing also clears the session data, as the log lines below confirm; the
  // last test of this fixture passes false and sees no clearing.
  close_browser(state, shell, std::nullopt);
  EXPECT_EQ(shell.window_count(), 0u);
  EXPECT_EQ(status_json(read_browser_status(state)), "idle");
  EXPECT_FALSE(read_browser_window_label(state));
  EXPECT_FALSE(state.browser_sessions->current.get());

  for (const char* line :
       {"INFO Opening isolated browser, url: None", "INFO Opening isolated browser, url: Some(\"https://example.com\")",
        "INFO open_browser_window called, current status: Idle", "INFO Creating new browser window...",
        "INFO Browser window was closed externally, resetting state",
        "INFO Browser window is hidden, destroying and recreating", "INFO Closing isolated browser",
        "INFO Browser session data cleared", "INFO Clearing browser session data: [All]",
        "DEBUG Clearing all session data"}) {
    EXPECT_GE(logs.count(line), 1u) << line;
  }
  // Exactly one, because only the second open met the first window while it was there and visible.
  EXPECT_EQ(logs.count("INFO Browser window found: " + *first + ", visible: true"), 1u);
  EXPECT_EQ(logs.count("INFO Isolated browser window created: " + *first), 1u);
  EXPECT_EQ(logs.count("INFO Isolated browser window closed: " + *fourth), 1u);
  EXPECT_GE(logs.count("INFO open_browser_window called, current status: Open"), 1u);
  bool warned = false;
  // The text after the prefix depends on how the connection failed, so records are searched by
  // their start.
  for (const auto& r : logs.records()) warned = warned || r.starts_with("WARN Proxy not available: Connection failed: ");
  EXPECT_TRUE(warned);
}

TEST_F(BrowserWindow, AnOpenWindowShowsTheNewAddressInFront) {
  auto chat = open("https://support.example/chat");
  ASSERT_TRUE(chat) << chat.error().display();
  shell.set_focused(*chat, false);

  // The rows build on each other: a refused address, or none, expects the address left by the row
  // before.
  struct Case {
    std::optional<std::string> url;
    std::string shown;  // the window's address afterwards
    bool ok;
  } cases[] = {
      {"https://pay.example/checkout?order=T0K3N#step2", "https://pay.example/checkout?order=T0K3N#step2", true},
      {std::nullopt, "https://pay.example/checkout?order=T0K3N#step2", true},  // no address: the page stays
      {"javascript:alert(1)", "https://pay.example/checkout?order=T0K3N#step2", false},
      {"not a url", "https://pay.example/checkout?order=T0K3N#step2", false},
      {"http://127.0.0.1:9/next", "http://127.0.0.1:9/next", true},
  };
  for (const auto& c : cases) {
    // Focus is taken away in every round, so the focus seen afterwards must come from this open.
    shell.set_focused(*chat, false);
    auto again = open(c.url);
    ASSERT_EQ(again.ok(), c.ok) << c.url.value_or("none");
    if (c.ok) {
      EXPECT_EQ(*again, *chat);
      EXPECT_TRUE(shell.window(*chat)->focused) << c.url.value_or("none");
    } else {
      EXPECT_NE(again.error().display().find("Invalid URL: "), std::string::npos);
    }
    EXPECT_EQ(shell.window_count(), 1u);
    EXPECT_EQ(shell.window(*chat)->url, c.shown) << c.url.value_or("none");
    EXPECT_EQ(browser_get_url(state, shell).value(), c.shown);
    // With a window open, a refused address leaves the status at open; without one, the next test
    // finds an error status.
    EXPECT_EQ(status_json(read_browser_status(state)), "open");
  }

  // The log names the pages' hosts, without their paths and order tokens.
  EXPECT_EQ(logs.count("INFO Opening isolated browser, url: Some(\"https://pay.example\")"), 1u);
  EXPECT_EQ(logs.count("INFO Browser window shows: https://pay.example"), 1u);
  ASSERT_TRUE(browser_navigate(state, shell, "https://pay.example/done/S1GN?sign=S1GN"));
  EXPECT_EQ(logs.count("INFO Browser navigated to: https://pay.example"), 1u);
  // The marks placed in path, query and fragment must not turn up in any record, whichever
  // function wrote it.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.find("T0K3N"), std::string::npos) << record;
    EXPECT_EQ(record.find("S1GN"), std::string::npos) << record;
    EXPECT_EQ(record.find("step2"), std::string::npos) << record;
  }
}

TEST_F(BrowserWindow, RefusedAddressesAndFailedCreation) {
  struct Case {
    std::string url;
    std::string message_start;
  } cases[] = {
      {"not a url", "Invalid URL: relative URL without a base"},
      {"file:///etc/passwd", "Invalid URL: "},
      {"javascript:alert(1)", "Invalid URL: "},
      {"data:text/html,<b>x</b>", "Invalid URL: "},
  };
  for (const auto& c : cases) {
    auto opened = open(c.url);
    ASSERT_FALSE(opened) << c.url;
    EXPECT_NE(opened.error().display().find(c.message_start), std::string::npos) << opened.error().display();
    EXPECT_EQ(opened.error().code(), "E3003");
    const auto status = status_json(read_browser_status(state));
    // With no window to fall back on, the refusal is kept in the status as an error object holding
    // the message.
    ASSERT_TRUE(status.is_object());
    EXPECT_TRUE(status["error"].get<std::string>().starts_with(c.message_start));
    EXPECT_EQ(shell.window_count(), 0u);
  }
  // Fails one creation only. The open after it succeeds, so an error status does not block another
  // try.
  shell.fail_next_create("no display");
  auto failed = open("http://127.0.0.1/");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("Failed to create browser window: no display"), std::string::npos);
  EXPECT_EQ(logs.count("ERROR Failed to create browser window: no display"), 1u);

  auto opened = open("http://127.0.0.1/");
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(status_json(read_browser_status(state)), "open");
}

TEST_F(BrowserWindow, AlreadyOpeningIsRefused) {
  // Sets by hand the state that another open would leave while it is still at work.
  set_browser_status(state, app::BrowserStatus{BrowserStatusKind::Opening, {}});
  auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().display().find("Browser is already opening"), std::string::npos);
  // The session begins before the refusal, so there is a current one although no window was made.
  EXPECT_TRUE(state.browser_sessions->current.get());
  EXPECT_EQ(logs.count("INFO Browser is already opening, ignoring request"), 1u);
  EXPECT_EQ(shell.window_count(), 0u);
}

// The slower call may find the window open and reuse it, or find it opening and be refused. So at
// least one call has to succeed, and there must be one window either way.
TEST_F(BrowserWindow, TwoOpensAtOnceMakeOneWindow) {
  auto a = std::async(std::launch::async, [&] { return open(); });
  auto b = std::async(std::launch::async, [&] { return open(); });
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_TRUE(ra || rb);
  EXPECT_EQ(shell.window_count(), 1u);
  EXPECT_EQ(status_json(read_browser_status(state)), "open");
}

TEST_F(BrowserWindow, NavigationScriptsAndTheirFailures) {
  auto nav = browser_navigate(state, shell, "https://a.example/");
  ASSERT_FALSE(nav);
  // No label is kept yet. After the user closes a window the label remains but leads nowhere,
  // which gives the other message, "Browser window not found".
  EXPECT_EQ(nav.error().text(), "No browser window is open");
  EXPECT_EQ(evaluate_in_browser_window(state, shell, "1").error().text(), "No browser window is open");
  EXPECT_EQ(browser_get_url(state, shell).error().text(), "No browser window is open");

  auto label = open();
  ASSERT_TRUE(label);
  ASSERT_TRUE(browser_navigate(state, shell, "https://A.Example:8443/x?it's=\"q\"\n"));
  ASSERT_TRUE(browser_navigate(state, shell, "https://a.example/y"));
  ASSERT_TRUE(browser_navigate(state, shell, "https://sub.a.example/"));
  ASSERT_TRUE(browser_navigate(state, shell, "about:blank"));
  ASSERT_TRUE(browser_navigate(state, shell, "relative/path"));
  // Hosts are recorded in lower case without their port, so the first two addresses count as one.
  // A blank page and a relative path have no host and add nothing.
  EXPECT_EQ(state.browser_sessions->current.get()->domains, (std::vector<std::string>{"a.example", "sub.a.example"}));
  const auto sent = scripts(*label);
  ASSERT_EQ(sent.size(), 5u);
  // The address goes into the script as given, not normalized. Single quotes and line breaks are
  // escaped because they would end the quoted string; double quotes can stay.
  EXPECT_EQ(sent[0], "window.location.href = 'https://A.Example:8443/x?it\\'s=\"q\"\\n';");
  EXPECT_EQ(sent[4], "window.location.href = 'relative/path';");
  EXPECT_EQ(logs.count("INFO Browser navigated to: about:blank"), 1u);

  ASSERT_TRUE(evaluate_in_browser_window(state, shell, ""));
  shell.user_close(*label);
  nav = browser_navigate(state, shell, "https://late.example/");
  EXPECT_EQ(nav.error().text(), "Browser window not found");
  // The host is recorded even though the navigation failed for lack of a window.
  EXPECT_EQ(state.browser_sessions->current.get()->domains.back(), "late.example");
  EXPECT_EQ(browser_get_url(state, shell).error().text(), "Browser window not found");
}

TEST_F(BrowserWindow, ClearingSessionData) {
  // Nothing open: no script, success.
  auto result = clear_browser_session(state, shell, std::nullopt);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(cleanup_result_json(result)["cleaned_types"], nlohmann::ordered_json::array({"All"}));

  auto label = open();
  ASSERT_TRUE(label);
  // An empty list is not the same as no list: no type is reported as cleaned, but the script still
  // runs and the session is marked as cleared.
  result = clear_browser_session(state, shell, std::vector<std::string>{});
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.cleaned_types.empty());
  EXPECT_TRUE(state.browser_sessions->current.get()->cleared);
  ASSERT_EQ(scripts(*label).size(), 1u);
  EXPECT_EQ(scripts(*label)[0], build_cleanup_script({}));

  result = clear_browser_session(state, shell, std::vector<std::string>{"cookies", "all", "cache"});
  // All takes in the other types, so the script is built for it alone, while the log still names
  // each type asked for.
  EXPECT_EQ(scripts(*label).back(), build_cleanup_script({BrowserDataType::All}));
  EXPECT_EQ(logs.count("INFO Clearing browser session data: [Cookies, All, Cache]"), 1u);
  EXPECT_EQ(logs.count("DEBUG Clearing cookies"), 1u);
  EXPECT_EQ(logs.count("DEBUG Clearing cache"), 1u);

  shell.user_close(*label);
  result = clear_browser_session(state, shell, std::vector<std::string>{"history"});
  // The label is still kept but its window is gone, so the script has nowhere to run and the
  // result carries the error.
  EXPECT_FALSE(result.success);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_TRUE(result.errors[0].starts_with("Script execution error: ")) << result.errors[0];
  EXPECT_NE(result.errors[0].find("Browser window not found"), std::string::npos);

  close_browser(state, shell, false);
  // The count covers the whole test, so it also shows that the direct clearing calls above do not
  // write this line.
  EXPECT_EQ(logs.count("INFO Browser session data cleared"), 0u);
}

}  // namespace
}  // namespace tv::browser
