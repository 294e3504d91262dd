#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "oss_test_env.h"
#include "remote/domain_mask.h"
#include "remote/panel_http.h"
#include "standins/panel/panel_launcher.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Takes the domain first, whereas the struct has `ip_domain` first; the two strings are easy to
// swap without the compiler noticing.
CustDomain cust(std::string domain, std::string ip_domain, bool not_safe = false) {
  return CustDomain{true, std::move(ip_domain), std::move(domain), not_safe};
}

class DomainMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Covers each kind of outcome: two addresses, a success with no address, one address, and an
    // error for any other name. The delay lets a test stretch a lookup so that two of them
    // overlap.
    env_.runtime.resolve = [this](const std::string& host) -> Result<std::vector<std::string>> {
      lookups_.fetch_add(1);
      looked_up_ = host;
      std::this_thread::sleep_for(lookup_delay_);
      if (host == "ip.example") return std::vector<std::string>{"127.0.0.1", "::1"};
      if (host == "void.example") return std::vector<std::string>{};
      if (host == "other.example") return std::vector<std::string>{"127.0.0.9"};
      return fail("Name or service not known (os error -2)");
    };
    // Comes after the resolver is set, so that the settings put to use include it.
    env_.apply();
  }

  test::OssTestEnv env_;
  std::atomic<int> lookups_{0};
  std::string looked_up_;
  std::chrono::milliseconds lookup_delay_{0};
};

TEST_F(DomainMaskTest, EnablingChecksTheDomainsAndTheTarget) {
  // Enabling makes no lookup, so the address list stays empty until something asks for the target.
  ASSERT_TRUE(enable_domain_mask(cust("https://panel.example", "ip.example"), "https://panel.example/", " "));
  auto stored = domain_mask_snapshot();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->host_override);  // blanks only
  EXPECT_TRUE(stored->resolved_addrs.empty());

  // Blank names are refused, and the target needs an http or https scheme; a host with a port is
  // not enough. The domain "x" passes, so its form is not what these rows test.
  struct Case {
    CustDomain cust;
    std::string target;
    std::string message;
  } cases[] = {
      {cust(" \t", "ip.example"), "https://panel.example", "Invalid cust_domain: empty domain/ip_domain"},
      {cust("https://panel.example", ""), "https://panel.example", "Invalid cust_domain: empty domain/ip_domain"},
      {cust("x", "ip.example"), "ftp://panel.example", "Invalid target_domain: must be http/https"},
      {cust("x", "ip.example"), "panel.example", "Invalid target_domain: must be http/https"},
      {cust("x", "ip.example"), "panel.example:8443", "Invalid target_domain: must be http/https"},
  };
  for (const auto& c : cases) {
    auto result = enable_domain_mask(c.cust, c.target, std::nullopt);
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().code(), "E5001");
    EXPECT_EQ(result.error().text(), c.message);
    EXPECT_EQ(domain_mask_snapshot()->target_domain, "https://panel.example/");  // unchanged
  }
  // With the status off, neither the empty names nor the target are checked; the call succeeds and
  // removes the mask.
  CustDomain off = cust("", "");
  off.status = false;
  ASSERT_TRUE(enable_domain_mask(off, "not even a url", std::nullopt));
  EXPECT_FALSE(domain_mask_snapshot());
}

TEST_F(DomainMaskTest, HostNames) {
  // The scheme, port and path are cut off and the rest is lower-cased, so that hosts can be
  // compared as plain text.
  EXPECT_EQ(host_of("https://Panel.Example:8443/a/b"), "panel.example");
  EXPECT_EQ(host_of("10.0.0.1:8080"), "10.0.0.1");
  EXPECT_EQ(host_of("panel.example"), "panel.example");
  EXPECT_EQ(host_of("2001:db8::1"), "2001");
  EXPECT_EQ(normalise_host("Panel.Example.."), "panel.example");
}

TEST_F(DomainMaskTest, TheHookAnswersTheTargetWithCachedAddressesOfIpDomain) {
  // The `ip_domain` may be a whole URL; only its host, ip.example, reaches the resolver.
  ASSERT_TRUE(enable_domain_mask(cust("https://panel.example", "https://ip.example:99/x"), "https://panel.example",
                                 std::nullopt));
  // Capitals and a trailing dot do not keep a name from matching the target.
  auto first = domain_mask_resolve("PANEL.example.");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(looked_up_, "ip.example");
  EXPECT_EQ(lookups_, 1);

  env_.clock.advance(300s);
  EXPECT_TRUE(domain_mask_resolve("panel.example:443"));
  EXPECT_EQ(lookups_, 1);  // exactly 300 s old is still fresh
  // At 300.001 s the addresses are too old, so the next call looks them up again.
  env_.clock.advance(1ms);
  EXPECT_TRUE(domain_mask_resolve("panel.example"));
  EXPECT_EQ(lookups_, 2);

  // A host other than the target goes to the resolver under its own name.
  auto other = domain_mask_resolve("other.example");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(looked_up_, "other.example");
}

TEST_F(DomainMaskTest, ConcurrentResolutionsShareOneLookup) {
  ASSERT_TRUE(enable_domain_mask(cust("https://panel.example", "ip.example"), "https://panel.example", std::nullopt));
  // Long enough for both threads to ask before the first lookup ends. Without sharing, each would
  // find an empty cache and the count would be 2.
  lookup_delay_ = 150ms;
  std::jthread a([] { (void)domain_mask_resolve("panel.example"); });
  std::jthread b([] { (void)domain_mask_resolve("panel.example"); });
  a.join();
  b.join();
  EXPECT_EQ(lookups_, 1);
}

TEST_F(DomainMaskTest, AnUnusableIpDomainFallsBackToTheSystemLookupOfTheName) {
  // void.example resolves without error but to nothing, so the hook asks for the target's own name
  // and gets 127.0.0.9. Building a client is stricter and fails in that case.
  ASSERT_TRUE(enable_domain_mask(cust("https://other.example", "void.example"), "https://other.example", std::nullopt));
  auto answer = domain_mask_resolve("other.example");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::vector<std::string>{"127.0.0.9"});
  EXPECT_TRUE(domain_mask_snapshot()->resolved_addrs.empty());  // nothing cached
}

TEST_F(DomainMaskTest, ClientWithoutMaskKeepsTheDefaults) {
  auto client = build_panel_client(15s, panel_user_agent());
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->settings().pin);
  EXPECT_EQ(client->settings().proxy_mode, ProxyMode::Environment);
  EXPECT_EQ(client->settings().user_agent, "Tessavorn/1.0.0");
  EXPECT_EQ(client->settings().user_agent.size(), 15u);
}

TEST_F(DomainMaskTest, MaskedClientPinsTheTargetHost) {
  // The last argument of cust() becomes the insecure setting below, and the third argument of the
  // call becomes the Host header.
  ASSERT_TRUE(enable_domain_mask(cust("https://Panel.Example:8443", "10.1.2.3", true), "https://Panel.Example:8443",
                                 "panel.example:8443"));
  auto client = build_panel_client(5s, panel_user_agent());
  ASSERT_TRUE(client);
  EXPECT_EQ(lookups_, 0);  // an address literal needs no lookup
  const auto& s = client->settings();
  ASSERT_TRUE(s.pin);
  // The pin holds the bare lower-case host; the port stays only in the Host header.
  EXPECT_EQ(s.pin->host, "panel.example");
  EXPECT_EQ(s.pin->addresses, std::vector<std::string>{"10.1.2.3"});
  // A proxy would look up the host by itself, so the pin can work only on a direct connection.
  EXPECT_EQ(s.proxy_mode, ProxyMode::None);
  EXPECT_TRUE(s.insecure_pinned_host);
  EXPECT_TRUE(s.http1_only);
  EXPECT_EQ(s.default_headers, (HttpHeaders{{"Accept", "application/json"},
                                           {"Content-Language", panel_language()},
                                           {"Host", "panel.example:8443"}}));
}

// Sets an environment variable ("" unsets it) for the scope of a case.
class ScopedEnv {
 public:
  // Keeps the pointer to the name, which must outlive the object. The old value is copied before
  // the change, because setenv may invalidate what getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (*value == '\0') {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  // A variable that was not set before is removed again, not left as an empty one.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The panel has Chinese and English: every Chinese page language asks for Chinese, every other for English,
// and before the page speaks the locale decides.
TEST_F(DomainMaskTest, PanelRequestsCarryThePageLanguageAsThePanelReadsIt) {
  struct Case {
    const char* page;
    const char* header;
  };
  // "zhx" shows that the language part must be exactly zh, not merely begin with it. An empty page
  // language gives English.
  for (const Case& c : {Case{"zh-CN", "zh-CN"}, Case{"zh-TW", "zh-CN"}, Case{"zh", "zh-CN"}, Case{"en", "en-US"},
                        Case{"de", "en-US"}, Case{"jp", "en-US"}, Case{"ru", "en-US"}, Case{"zhx", "en-US"},
                        Case{"", "en-US"}}) {
    SCOPED_TRACE(c.page);
    set_panel_language(c.page);
    auto client = build_panel_client(5s, panel_user_agent());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->settings().default_headers,
              (HttpHeaders{{"Accept", "application/json"}, {"Content-Language", c.header}}));
  }
  // Forgets the page language; otherwise the last one set above would decide and the locale would
  // not be read.
  reset_panel_language_for_tests();
  struct Locale {
    const char* language;
    const char* lang;
    const char* header;
  };
  // LANGUAGE comes before LANG, and the first entry of its list counts: "zh_TW:en" asks for
  // Chinese although LANG is English. With nothing set, the answer is English.
  for (const Locale& l : {Locale{"", "zh_CN.UTF-8", "zh-CN"}, Locale{"zh_TW:en", "en_US.UTF-8", "zh-CN"},
                          Locale{"en", "zh_CN.UTF-8", "en-US"}, Locale{"", "de_DE.UTF-8", "en-US"},
                          Locale{"", "C.UTF-8", "en-US"}, Locale{"", "", "en-US"}}) {
    SCOPED_TRACE(std::string(l.language) + "|" + l.lang);
    // All four variables are set or cleared, so a value from the machine running the test cannot
    // override the case.
    ScopedEnv language("LANGUAGE", l.language);
    ScopedEnv all("LC_ALL", "");
    ScopedEnv messages("LC_MESSAGES", "");
    ScopedEnv lang("LANG", l.lang);
    EXPECT_EQ(panel_language(), l.header);
  }
}

TEST_F(DomainMaskTest, MaskedClientFailsWhenIpDomainGivesNothing) {
  struct Case {
    std::string ip_domain;
    std::string message;
  } cases[] = {{"void.example", "ip_domain resolved to empty addrs"},
               {"nowhere.example", "Name or service not known (os error -2)"}};
  for (const auto& c : cases) {
    // Enabling still succeeds, since the name is looked up only when the client is built.
    ASSERT_TRUE(enable_domain_mask(cust("https://panel.example", c.ip_domain), "https://panel.example", std::nullopt));
    auto client = build_panel_client(5s, panel_user_agent());
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().code(), "E4003");
    // An empty result gets a text of its own, while a failed lookup passes on the resolver's text.
    EXPECT_EQ(client.error().text(), c.message);
  }
}

class PanelClientTest : public DomainMaskTest {
 protected:
  test::PanelStandin panel_;
};

TEST_F(PanelClientTest, MaskedRequestsReachIpDomainWithTheHostOverride) {
  const std::string domain = "http://panel.invalid:" + std::to_string(panel_.port());
  ASSERT_TRUE(enable_domain_mask(cust(domain, "127.0.0.1"), domain, "panel.invalid:" + std::to_string(panel_.port())));
  auto client = build_panel_client(5s, panel_user_agent());
  ASSERT_TRUE(client);
  for (const std::string& host : {std::string("panel.invalid"), std::string("PANEL.invalid.")}) {
    auto reply = client->get("http://" + host + ":" + std::to_string(panel_.port()) + "/api/v1/guest/comm/config");
    ASSERT_TRUE(reply) << host << ": " << reply.error().message;
    EXPECT_EQ(reply->status, 200);
  }
  auto log = panel_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["headers"]["host"], "panel.invalid:" + std::to_string(panel_.port()));
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Tessavorn/1.0.0");
}

TEST_F(PanelClientTest, RefusesAHeaderValueWithALineBreak) {
  auto client = build_panel_client(5s, panel_user_agent());
  ASSERT_TRUE(client);
  // A line break would end the header and start another one in the request. The last value shows
  // that other control characters are refused too.
  for (const char* value : {"abc\r\nX-Evil: 1", "abc\n", "a\x7f"}) {
    HttpRequest request;
    request.url = panel_.url("/api/v1/user/info");
    request.headers = {{"Authorization", value}};
    auto reply = client->send(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpError::Kind::InvalidRequest);
  }
  EXPECT_TRUE(panel_.requests().empty());  // nothing was sent
}

TEST_F(PanelClientTest, AuthorizationStaysWithItsOrigin) {
  test::PanelStandin other;
  panel_.script({{"path", "/api/v1/user/info"}, {"status", 302}, {"headers", {{"Location", other.url("/landing")}}}});
  other.script({{"path", "/landing"}, {"body", "{}"}});
  auto client = build_panel_client(5s, panel_user_agent());
  ASSERT_TRUE(client);
  HttpRequest request;
  request.url = panel_.url("/api/v1/user/info");
  request.headers = {{"Authorization", "secret-token"}};
  auto reply = client->send(request);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(panel_.requests()[0]["headers"]["authorization"], "secret-token");
  auto landed = other.requests("/landing");
  ASSERT_EQ(landed.size(), 1u);
  // The redirect is followed, but the header set for the first origin must not go along.
  EXPECT_FALSE(landed[0]["headers"].contains("authorization"));
}

TEST_F(PanelClientTest, AnInsecureMaskedClientFollowsNoRedirect) {
  const std::string domain = "http://panel.invalid:" + std::to_string(panel_.port());
  // The true in cust() makes the client insecure for the pinned host, and with that it hands back
  // the 302 itself instead of going to the new location.
  ASSERT_TRUE(enable_domain_mask(cust(domain, "127.0.0.1", true), domain, std::nullopt));
  panel_.script({{"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/elsewhere"}}}});
  auto client = build_panel_client(5s, panel_user_agent());
  ASSERT_TRUE(client);
  auto reply = client->get(domain + "/moved");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 302);
}

}  // namespace
}  // namespace tv::api
