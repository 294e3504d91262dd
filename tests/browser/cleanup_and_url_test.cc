#include <gtest/gtest.h>

#include "browser/cleanup.h"
#include "browser/web_url.h"

namespace tv::browser {
namespace {

using T = BrowserDataType;

std::vector<std::string> names(const std::vector<T>& types) {
  std::vector<std::string> out;
  for (auto t : types) out.emplace_back(data_type_name(t));
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DataTypes, ParsingKeepsOrderAndDropsUnknown) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"Cookies", "LOCAL_STORAGE", "local-storage", "cookies"}, {"Cookies", "LocalStorage", "Cookies"}},
      {{"sessionStorage", "session_storage", "CACHE", "IndexedDB", "indexed_db", "History", "ALL"},
       {"SessionStorage", "SessionStorage", "Cache", "IndexedDB", "IndexedDB", "History", "All"}},
      {{" cookies", "", "cookie"}, {}},
      {{"COOKİES"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(parse_browser_data_types(c.in)), c.out);
}

TEST(CleanupScript, SnippetsAndAll) {
  const std::string all = build_cleanup_script({T::All});
  EXPECT_EQ(all, build_cleanup_script({T::Cookies, T::LocalStorage, T::SessionStorage, T::Cache, T::IndexedDB}));
  for (const char* part : {"// Clear cookies", "localStorage.clear();", "sessionStorage.clear();", "// Clear caches",
                           "caches.delete(name)", "// Clear IndexedDB", "indexedDB.deleteDatabase(db.name)",
                           "'use strict'", "console.log('[Quorvane] Session data cleared')",
                           "console.error('[Quorvane] Failed to clear session data:', e)"}) {
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(build_cleanup_script({T::Cookies, T::All, T::Cache}), all);

  const std::string twice = build_cleanup_script({T::Cookies, T::LocalStorage, T::Cookies});
  EXPECT_EQ(occurrences(twice, "// Clear cookies"), 2u);

  const std::string history = build_cleanup_script({T::History});
  EXPECT_NE(history.find("// History cannot be cleared via JavaScript\n"), std::string::npos);
  EXPECT_EQ(occurrences(history, "console.log('[Quorvane] Session data cleared')"), 1u);

  const std::string empty = build_cleanup_script({});
  EXPECT_NE(empty.find("try {\n\nconsole.log"), std::string::npos) << empty;
}

TEST(CleanupResult, Json) {
  SessionCleanupResult r;
  r.cleaned_types = {T::Cookies, T::All};
  r.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(0));
  EXPECT_EQ(cleanup_result_json(r).dump(),
            "{\"success\":true,\"cleaned_types\":[\"Cookies\",\"All\"],\"errors\":[],"
            "\"timestamp\":\"1970-01-01T00:00:00Z\"}");
}

TEST(WebUrl, HostsAndFailures) {
  struct Case {
    std::string in;
    std::optional<std::string> host;  // "!" + text: a failure with that text
  } cases[] = {
      {"https://Example.COM/path?q=1", "example.com"},
      {"HTTP://WWW.EXAMPLE.ORG:8080/", "www.example.org"},
      {"http://user:pw@a.example.com:1/", "a.example.com"},
      {"http://127.0.0.1:7890", "127.0.0.1"},
      {"http://[::1]:80/", "[::1]"},
      {"http://[0:0::1]/", "[::1]"},
      {"https://bücher.de/", "xn--bcher-kva.de"},
      {"about:blank", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"not a url", "!relative URL without a base"},
      {"/relative/path", "!relative URL without a base"},
      {"http://", "!empty host"},
      {"http://host:99999/", "!invalid port number"},
      {"http://host:80a/", "!invalid port number"},
      {"http://[::1/", "!invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_web_url(c.in);
    if (c.host && c.host->starts_with("!")) {
      ASSERT_FALSE(parsed) << c.in;
      EXPECT_EQ(parsed.error(), c.host->substr(1)) << c.in;
    } else {
      ASSERT_TRUE(parsed) << c.in << ": " << parsed.error();
      EXPECT_EQ(parsed->host, c.host) << c.in;
    }
  }
  EXPECT_EQ(parse_web_url("HTTPS://x.y")->scheme, "https");
}

TEST(WebUrl, ScriptLiteralBody) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"http://a/b", "http://a/b"},
      {"it's", "it\\'s"},
      {"back\\slash", "back\\\\slash"},
      {"quote\"d", "quote\"d"},
      {"line\nfeed\rreturn", "line\\nfeed\\rreturn"},
      {"sep\u2028par\u2029end", "sep\\u2028par\\u2029end"},
      {"ünïcödé", "ünïcödé"},
      {"'; alert(1); '", "\\'; alert(1); \\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_single_quoted_body(c.in), c.out) << c.in;
}

TEST(WebUrl, AddressForTheLogKeepsTheSchemeAndHostOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"https://pay.example/checkout?order=T0K3N&sign=abc", "https://pay.example"},
      {"https://pay.example/return#token=T0K3N", "https://pay.example"},
      {"https://checkout.stripe.com/c/pay/cs_live_a1B2c3#fidkdWx", "https://checkout.stripe.com"},
      {"https://qr.alipay.com/bax03431ljhokirwl38f00a7", "https://qr.alipay.com"},
      {"weixin://wxpay/bizpayurl?pr=QRT0K3N", "weixin://wxpay"},
      {"https://user:pa55@shop.example:8443/p?q", "https://shop.example:8443"},
      {"https://user@shop.example", "https://shop.example"},
      {"https://shop.example/path@with-at?k=v", "https://shop.example"},
      {"https://shop.example?k=v", "https://shop.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"about:blank", "about:blank"},
      {"about:blank#T0K3N", "about:blank"},
      {"mailto:someone@example.com", "mailto:"},
      {"data:text/html,T0K3N", "data:"},
      {"file:///home/user/secret", "file://"},
      {"not a url?secret", "(no address)"},
      {"shop.example/pay/T0K3N", "(no address)"},
      {"", "(no address)"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_log(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tv::browser
