/*
 * Checks the isolated browser's state on its own, with no window involved: how status,
 * configuration and sessions are written out, how a configuration is read back, and how sessions
 * change. A session store holds at most one current session and a history. Starting a session
 * moves the current one into the history, ending it moves it there without a successor, and
 * visited domains and the cleared mark are recorded on the current one. Many results are compared
 * as exact text, so key order and number form matter too.
 */
#include "browser/browser_state.h"

#include <gtest/gtest.h>

#include "utils/json_value.h"

namespace tv::browser {
namespace {

using app::BrowserStatus;
using app::BrowserStatusKind;
using nlohmann::json;

TEST(BrowserState, FreshStateHasItsDefaults) {
  app::AppState state;
  EXPECT_EQ(read_browser_status(state).kind, BrowserStatusKind::Idle);
  EXPECT_FALSE(browser_window_is_open(state));
  EXPECT_FALSE(read_browser_window_label(state));
  // The dump keeps the fields in a fixed order, where nlohmann's default object would sort them
  // and put devtools_enabled first. Sizes print as 420.0 because they are floating point, and an
  // unset user agent is written as null, not left out.
  const auto dumped = config_json(read_browser_config(state)).dump();
  EXPECT_EQ(dumped,
            "{\"proxy_host\":\"127.0.0.1\",\"proxy_port\":7890,\"window_width\":420.0,\"window_height\":650.0,"
            "\"window_title\":\"Tessavorn Browser\",\"devtools_enabled\":false,\"user_agent\":null}");
  EXPECT_EQ(std::string("Tessavorn").size(), 9u);
}

// Plain states are written as bare strings, while an error becomes an object around its message.
// The debug form quotes and escapes that message in its own way.
TEST(BrowserState, StatusForms) {
  struct Case {
    BrowserStatus status;
    std::string json_text;
    std::string debug;
  } cases[] = {
      {{BrowserStatusKind::Idle, {}}, "\"idle\"", "Idle"},
      {{BrowserStatusKind::Opening, {}}, "\"opening\"", "Opening"},
      {{BrowserStatusKind::Open, {}}, "\"open\"", "Open"},
      {{BrowserStatusKind::Closing, {}}, "\"closing\"", "Closing"},
      {error_status("x"), "{\"error\":\"x\"}", "Error(\"x\")"},
      {error_status("a \"b\"\n"), "{\"error\":\"a \\\"b\\\"\\n\"}", "Error(\"a \\\"b\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_json(c.status).dump(), c.json_text);
    EXPECT_EQ(status_debug(c.status), c.debug);
  }
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  // Double quotes are escaped in this form, single quotes are not.
  EXPECT_EQ(debug_optional(std::string("http://a/'b\"")), "Some(\"http://a/'b\\\"\")");
}

TEST(BrowserState, ConfigReading) {
  // The width is a whole number and "something" is no known field; reading must accept both.
  const json full = {{"proxy_host", "h"},    {"proxy_port", 8080},   {"window_width", 1},
                     {"window_height", 2.5}, {"window_title", ""},   {"devtools_enabled", true},
                     {"user_agent", "UA"},   {"something", "else"}};
  auto read = tv::json::read_as<app::BrowserConfig>(full);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->proxy_host, "h");
  EXPECT_EQ(read->proxy_port, 8080);
  EXPECT_EQ(read->window_width, 1.0);
  EXPECT_EQ(read->user_agent, "UA");

  // A missing user agent reads as no value, whereas a missing port below is an error that names
  // the field.
  json without_agent = full;
  without_agent.erase("user_agent");
  read = tv::json::read_as<app::BrowserConfig>(without_agent);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->user_agent);

  json without_port = full;
  without_port.erase("proxy_port");
  read = tv::json::read_as<app::BrowserConfig>(without_port);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("proxy_port"), std::string::npos) << read.error();

  read = tv::json::read_as<app::BrowserConfig>(json::object());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("proxy_host"), std::string::npos) << read.error();

  // The port has to fit 16 unsigned bits, so 65536 is the first value too large. Fractions and
  // text are refused and not converted.
  for (const json& port : {json(65536), json(-1), json(8080.5), json("8080")}) {
    json bad = full;
    bad["proxy_port"] = port;
    EXPECT_FALSE(tv::json::read_as<app::BrowserConfig>(bad)) << port;
  }

  // An array is read by position in the order of the dump above, so the fifth item is the title.
  read = tv::json::read_as<app::BrowserConfig>(json::array({"h", 1, 2, 3, "t", false, nullptr}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->window_title, "t");

  read = tv::json::read_as<app::BrowserConfig>(json("text"));
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("struct BrowserConfig"), std::string::npos) << read.error();
}

TEST(BrowserState, SessionsMoveIntoHistory) {
  app::BrowserSessionStore store;
  // Ending without a current session returns nothing and adds nothing to the history.
  EXPECT_FALSE(end_browser_session(store));
  EXPECT_TRUE(store.history.get().empty());

  const auto first = start_browser_session(store);
  EXPECT_TRUE(store.history.get().empty());
  EXPECT_EQ(first.created_at, first.last_activity);
  // The first session is still current here, so starting another moves it into the history.
  const auto second = start_browser_session(store);
  ASSERT_EQ(store.history.get().size(), 1u);
  EXPECT_EQ(store.history.get()[0].id, first.id);
  EXPECT_NE(first.id, second.id);
  // Ids have the shape of a version 4 UUID: 36 characters with a dash at index 8, the version
  // digit 4 at index 14 and a variant digit from 8 to b at index 19. The size is asserted first
  // because the indexes depend on it.
  for (const auto& id : {first.id, second.id}) {
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id[8], '-');
  }

  record_session_domain(store, "example.com");
  const auto after_first = store.current.get()->last_activity;
  record_session_domain(store, "example.com");
  record_session_domain(store, "a.example.com");
  const auto current = *store.current.get();
  // A repeated domain is kept once, in order of first visit, and a subdomain counts as a domain of
  // its own.
  EXPECT_EQ(current.domains, (std::vector<std::string>{"example.com", "a.example.com"}));
  // Two clock readings can be equal, so the later time is only required not to be earlier.
  EXPECT_GE(current.last_activity, after_first);

  // The mark is set on the current session and goes into the history with it.
  mark_session_cleared(store);
  const auto ended = end_browser_session(store);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->cleared);
  EXPECT_FALSE(store.current.get());
  ASSERT_EQ(store.history.get().size(), 2u);
  EXPECT_TRUE(store.history.get()[1].cleared);

  record_session_domain(store, "other.org");  // no current session: nothing changes
  EXPECT_EQ(store.history.get()[1].domains.size(), 2u);
}

TEST(BrowserState, SessionJsonAndTimes) {
  app::BrowserSession s;
  s.id = "id";
  // Half a second is added to one time only: a fraction prints as three digits, ".500", and a
  // whole second prints without one.
  s.created_at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(500);
  s.last_activity = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  s.domains = {"a"};
  EXPECT_EQ(session_json(s).dump(),
            "{\"id\":\"id\",\"created_at\":\"2023-11-14T22:13:20.500Z\",\"last_activity\":\"2023-11-14T22:13:20Z\","
            "\"domains\":[\"a\"],\"cleared\":false}");
}

}  // namespace
}  // namespace tv::browser
