/*
 * Runs the fetching, checking and storing of an account's subscription against a scripted local
 * panel. A fetch asks the panel for the download address, loads the body, checks that it holds
 * proxy nodes and writes it to sub.yaml; after that runtime.yaml is built and a running core is
 * told to reload. Failures up to the check must leave the stored files as they were, while
 * failures after the store must not turn the result into an error. Sign-in data, the API endpoint
 * and the core manager are reached through global functions, so tests set them up before a fetch
 * and the fixture resets the manager around each test. Later tests send generated bodies of many
 * megabytes to bound memory, traffic and leftovers.
 */
#include "auth/subscription.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "auth/account_env.h"
#include "core/core_manager.h"
#include "support/http_test_server.h"
#include "support/peak_memory.h"
#include "utils/files.h"

namespace tv::auth {
namespace {

namespace fs = std::filesystem;
using test::AccountEnv;
using test::json;

// Gives each test a signed-in account and a panel to script, with the process-wide core manager
// reset before and after, so that a controller set by one test is not asked to reload in the next.
class Subscription : public ::testing::Test {
 protected:
  Subscription() {
    core::core_manager().reset_for_tests();
    env.sign_in();
  }
  ~Subscription() override { core::core_manager().reset_for_tests(); }

  fs::path sub_file() const { return env.app_dir() / "sub.yaml"; }
  fs::path runtime_file() const { return env.app_dir() / "runtime.yaml"; }
  // A file that cannot be read becomes an empty optional, so a comparison with expected text fails
  // cleanly where dereferencing the failed result would not.
  std::optional<std::string> contents(const fs::path& path) const {
    auto bytes = read_file(path);
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
  }
  // Seeds a stored subscription that differs from what the tests serve, so any write by a failed
  // fetch shows up. An ASSERT in a helper returns from the helper alone; the calling test goes on
  // with the failure recorded.
  void keep_old_file() {
    ASSERT_TRUE(ensure_dir(env.app_dir(), 0700));
    ASSERT_TRUE(write_file_atomic(sub_file(), "old: true\n", 0600));
  }
  void serve_subscription(int status, const std::string& body) {
    env.panel.set_state({{"subscription", {{"status", status}, {"body", body}}}});
  }

  AccountEnv env;
};

TEST_F(Subscription, TheDownloadIsStoredPrivatelyAndRuntimeConfigFollows) {
  auto user = fetch_and_save_subscription();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, test::kEmail);

  auto stored = contents(sub_file());
  ASSERT_TRUE(stored);
  // No test body was set here, so this text comes from what the panel serves by default.
  EXPECT_NE(stored->find("MATCH,Proxy"), std::string::npos);
  struct stat info{};
  ASSERT_EQ(::stat(sub_file().c_str(), &info), 0);
  // st_mode also holds the file type, which the mask removes. 0600 leaves reading and writing to
  // the owner alone, as node entries can carry credentials such as a uuid.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(runtime_file()));

  json download = env.requests("/client/subscribe");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0]["query"], "token=subtok");
  EXPECT_EQ(download[0]["headers"]["user-agent"], "Tessavorn/1.0 clash-meta/1");
  // The token in the query is all that identifies the download. The account's authorization goes
  // to the panel's API call and must not reach the subscription address, which may lie on another
  // host.
  EXPECT_FALSE(download[0]["headers"].contains("authorization"));
  EXPECT_EQ(env.requests("/user/getSubscribe")[0]["headers"]["authorization"], test::kAuthData);
}

TEST_F(Subscription, FailuresBeforeTheFileLeaveItAsItWas) {
  struct Case {
    const char* name;
    // Kept as json and not as a string, so that the profile can carry null or a number where an
    // address belongs.
    json subscribe_url;
    int status;
    std::string failure;  // exact, or a prefix when it ends in "*"
  };
  // An empty address is still text, so it passes the check that refuses null and 5 and fails only
  // at the download. The two status cases differ in their ending: 404 has a standard phrase to
  // append, 599 has none and gets the placeholder text.
  const std::vector<Case> cases = {
      {"no subscription URL", nullptr, 200, "订阅链接不可用"},
      {"a subscription URL that is no text", 5, 200, "订阅链接不可用"},
      {"an empty URL", "", 200, "下载订阅失败: *"},
      {"a 404", "{{base}}/api/v1/client/subscribe?token=subtok", 404, "下载订阅失败: HTTP 404 Not Found"},
      {"a status without a phrase", "{{base}}/api/v1/client/subscribe", 599, "下载订阅失败: HTTP 599 <unknown status code>"},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()) + "/s",
       200, "下载订阅失败: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keep_old_file();
    env.script_profile(c.subscribe_url);
    serve_subscription(c.status, "new: true\n");
    auto user = fetch_and_save_subscription();
    ASSERT_FALSE(user);
    // The star is cut off before comparing, so the wording that follows the prefix, which depends
    // on the cause, is left open.
    if (c.failure.ends_with("*")) {
      EXPECT_TRUE(user.error().starts_with(c.failure.substr(0, c.failure.size() - 1))) << user.error();
      // The prefix is shared with the status errors, so it alone would also accept "HTTP 404".
      // This line shows that the fetch failed without an answer from a server.
      EXPECT_EQ(user.error().find("HTTP "), std::string::npos) << user.error();
    } else {
      EXPECT_EQ(user.error(), c.failure);
    }
    EXPECT_EQ(contents(sub_file()), "old: true\n");
  }
}

// The hex form the stand-in serves bodies that are not UTF-8 in.
std::string hex_of(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The high four bits come first: 0x3a gives 3 and 10, so "3a". Reading each byte as unsigned
  // keeps values above 0x7f from becoming negative indexes.
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Every body here comes with a success status, yet is empty, malformed, ambiguous or without
// nodes. The check runs before any write, so neither the subscription nor the runtime config may
// change.
TEST_F(Subscription, ABodyTheCoreCannotRunOnKeepsTheStoredSubscription) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string failure;  // exact, or a prefix when it ends in "*"
  };
  // Blanks and comments count as empty, while readable content of the wrong kind counts as having
  // no nodes. Parser faults end in a star because the parser's own words follow. A good node list
  // is not enough to pass: "broken after the list" holds a valid entry, but the rules line behind
  // it is malformed, so the check must read to the end of the body.
  const std::vector<Case> cases = {
      {"an empty 200", 200, "", "订阅内容无效: 内容为空"},
      {"a 204", 204, "", "订阅内容无效: 内容为空"},
      {"blanks and a comment", 200, "  \n# nothing here\n", "订阅内容无效: 内容为空"},
      {"broken YAML", 200, "proxies: [\n", "订阅内容无效: *"},
      {"a page of text", 200, "<html><body>blocked</body></html>", "订阅内容无效: 没有节点"},
      {"a list", 200, "- name: a\n  type: ss\n", "订阅内容无效: 没有节点"},
      {"a mapping without proxies", 200, "mixed-port: 7890\nrules:\n  - MATCH,DIRECT\n", "订阅内容无效: 没有节点"},
      {"no nodes in the list", 200, "proxies: []\nrules: [MATCH,DIRECT]\n", "订阅内容无效: 没有节点"},
      {"proxies that are no list", 200, "proxies: {name: a}\n", "订阅内容无效: 没有节点"},
      {"proxies with no value", 200, "proxies:\nrules: []\n", "订阅内容无效: 没有节点"},
      {"two documents", 200, "proxies: [{name: a}]\n---\nproxies: [{name: b}]\n", "订阅内容无效: 含有多个文档"},
      {"a repeated key", 200, "proxies: [{name: a}]\nproxies: [{name: b}]\n", "订阅内容无效: duplicate entry with key *"},
      {"broken after the list", 200, "proxies:\n  - {name: a}\nrules: [:\n", "订阅内容无效: *"},
      {"an anchored empty list", 200, "proxies: &p []\nx: *p\n", "订阅内容无效: 没有节点"},
      // The panels' shape, one flow entry a line, with a fault the hand reader must leave to the tree.
      {"a key twice in a panel entry", 200, "proxies:\n    - { name: a, type: ss, name: b }\n",
       "订阅内容无效: duplicate entry with key \"name\"*"},
      {"a top-level key twice after a panel list", 200, "proxies:\n    - { name: a }\nmode: rule\nmode: global\n",
       "订阅内容无效: duplicate entry with key \"mode\"*"},
      {"broken before a panel list", 200, "dns: {\nproxies:\n    - { name: a }\n", "订阅内容无效: *"},
      {"a panel entry broken on its line", 200, "proxies:\n    - { name: a, type: [ss }\n", "订阅内容无效: *"},
      {"a second document after a panel list", 200, "proxies:\n    - { name: a }\n---\nproxies:\n    - { name: b }\n",
       "订阅内容无效: 含有多个文档"},
      {"an unknown alias in a panel entry", 200, "proxies:\n    - { name: a }\n    - { name: b, via: *gone }\n",
       "订阅内容无效: unknown anchor*"},
      {"a panel entry at another indentation", 200, "proxies:\n    - { name: a }\n      - { name: b }\n",
       "订阅内容无效: did not find expected '-' indicator*"},
      {"a panel list under a broken key", 200, "proxies:\n    - { name: a }\n'mode: rule\n", "订阅内容无效: *"},
      {"a panel list with proxies again in block form", 200, "proxies:\n    - { name: a }\nproxies:\n  - name: b\n",
       "订阅内容无效: duplicate entry with key *"},
  };
  // The runtime file is written once, outside the loop, and must survive all the cases; the
  // subscription is seeded again in each round.
  ASSERT_TRUE(ensure_dir(env.app_dir(), 0700));
  ASSERT_TRUE(write_file_atomic(runtime_file(), "old runtime\n", 0600));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keep_old_file();
    serve_subscription(c.status, c.body);
    auto user = fetch_and_save_subscription();
    ASSERT_FALSE(user);
    if (c.failure.ends_with("*")) {
      EXPECT_TRUE(user.error().starts_with(c.failure.substr(0, c.failure.size() - 1))) << user.error();
    } else {
      EXPECT_EQ(user.error(), c.failure);
    }
    EXPECT_EQ(contents(sub_file()), "old: true\n");
    EXPECT_EQ(contents(runtime_file()), "old runtime\n");
  }
  // One download per case shows that each refusal came after the body was requested, not from a
  // failure on the way there.
  EXPECT_EQ(env.requests("/client/subscribe").size(), cases.size());
}

// The check reads a body item by item where it can and whole where it must; either way a body with nodes
// is stored as it came.
TEST_F(Subscription, BodiesWithNodesAreStoredWhateverTheirShape) {
  // The list of nodes appears in block and flow form, behind an anchor, behind a tag and between
  // document markers, then in the one-entry-per-line form that panels send. In the anchored body
  // the group reads its members through the alias, so the anchor has to resolve.
  const std::string bodies[] = {
      "mode: rule\nproxies:\n  - {name: a, type: ss, server: s, port: 1}\nrules:\n  - MATCH,DIRECT\n",
      "proxies: [{name: a, type: ss, server: s, port: 1}]\n",
      "proxies: &p\n  - {name: a, type: ss, server: s, port: 1}\nproxy-groups: [{name: g, type: select, proxies: *p}]\n",
      "proxies: !!seq\n  - {name: a, type: ss, server: s, port: 1}\n",
      "--- !!map\nproxies:\n  - name: a\n...\n",
      "mode: rule\nproxies:\n    - { name: '剩余流量：1 GB', type: ss, server: info, port: 443 }\n"
      "    - { name: 'a', type: vmess, server: s, port: 1, ws-opts: { path: /p, headers: { Host: s } } }\n"
      "proxy-groups:\n    - { name: g, type: select, proxies: ['a'] }\nrules:\n    - 'MATCH,g'\n",
      // Near the panels' shape, where the hand reader gives up and the event pass reads the body.
      "proxies:\n    - { name: \"tab\\there\", type: ss }\n",                    // an escape
      "proxies:\n    - { name: a,\n        type: ss }\n",                         // an entry over two lines
      "proxies:\r\n    - { name: a, type: ss }\r\nrules:\r\n    - MATCH,DIRECT\r\n",  // CRLF lines
      "proxies:\n    - { name: &n a, type: ss }\n    - { name: b, dialer-proxy: *n }\n",  // an anchor and alias
      "proxies:\n    - { name: a }\n    - name: b\n      type: ss\n",            // a block entry among them
      "proxies: # the nodes\n    - { name: a, type: !!str ss }\n",              // a tag
      "proxies:\n    - { name: a }\nmode: rule\tx\n",                            // a tab after the list
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    serve_subscription(200, body);
    auto user = fetch_and_save_subscription();
    ASSERT_TRUE(user) << user.error();
    // Compared byte for byte: the text is stored as served and not written out again from a parsed
    // tree, so comments, anchors and CRLF line ends survive.
    EXPECT_EQ(contents(sub_file()), body);
  }
}

// A lone 0xff cannot occur in UTF-8. It is stored as the replacement character U+FFFD, the bytes
// EF BF BD, and the text around it stays as it was.
TEST_F(Subscription, BadBytesAreReplaced) {
  const std::string body = "proxies:\n  - {name: \"b\xff\", type: ss, server: 127.0.0.1, port: 1}\n";
  // The body travels as hex because JSON text cannot carry a raw 0xff.
  env.panel.script({{"path", AccountEnv::api("/client/subscribe")}, {"body_hex", hex_of(body)}});
  auto user = fetch_and_save_subscription();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(contents(sub_file()), "proxies:\n  - {name: \"b\xEF\xBF\xBD\", type: ss, server: 127.0.0.1, port: 1}\n");
}

// The subscription is stored before runtime.yaml is built, so a failed build leaves a good
// download in place and the call still succeeds.
TEST_F(Subscription, ARuntimeConfigThatCannotBeBuiltDoesNotFailTheDownload) {
  const std::string body = "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1}\n";
  serve_subscription(200, body);
  // A folder where runtime.yaml belongs cannot be replaced by the file.
  fs::create_directories(runtime_file());
  auto user = fetch_and_save_subscription();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(contents(sub_file()), body);
  // The folder is still there, which confirms that the runtime file really could not be written in
  // this run.
  EXPECT_TRUE(fs::is_directory(runtime_file()));
}

// Missing credentials and a missing API endpoint are each found before any request goes out, and
// each has its own error.
TEST_F(Subscription, SignedOutNothingIsSent) {
  (void)state::app_data_store().update([](state::EncryptedAppData& data) { data.credentials.reset(); });
  EXPECT_EQ(fetch_and_save_subscription().error(), "未登录");
  api::reset_api_endpoint_for_tests();
  // Signing in brings back the credentials but not the endpoint, so the next call meets the
  // missing endpoint alone.
  env.sign_in();
  EXPECT_EQ(fetch_and_save_subscription().error(), "E_API_NOT_INIT");
  EXPECT_TRUE(env.panel.requests().empty());
}

// A 401 on the address request ends the session for the whole app and not just for this fetch:
// cached data goes, one event is sent and the download is not attempted.
TEST_F(Subscription, AnExpiredSessionEndsItEverywhere) {
  // Seeded so that the read after the fetch can show that the cache was emptied along with the
  // session.
  api::api_cache().set_text(api::CacheKey::of(api::CacheKeyKind::Plans), "[]");
  env.panel.script({{"path", AccountEnv::api("/user/getSubscribe")}, {"status", 401}, {"body", R"({"message":"x"})"}});
  auto user = fetch_and_save_subscription();
  ASSERT_FALSE(user);
  // This error is JSON text and not a plain message, so it is parsed to reach its code.
  EXPECT_EQ(json::parse(user.error())["code"], "E4005");
  EXPECT_FALSE(api::api_cache().get_stale_text(api::CacheKey::of(api::CacheKeyKind::Plans)));
  ASSERT_EQ(env.app->events("session_expired").size(), 1u);
  EXPECT_EQ(env.app->events("session_expired")[0].payload.dump(), R"({"reason":"token_expired"})");
  EXPECT_TRUE(env.requests("/client/subscribe").empty());
}

// A controller that records what it is asked and answers with `status`.
struct FakeController {
  // The route is registered before the server starts, so no request can arrive without a handler.
  // The handler keeps a pointer to this object, which therefore has to stay where it was built;
  // the mutex member already rules out copying.
  explicit FakeController(int status) {
    server.server().Put("/configs", [this, status](const httplib::Request& request, httplib::Response& response) {
      // Handlers run on the server's threads while the test reads the list from its own.
      std::lock_guard lock(mutex);
      requests.push_back({request.target, request.body});
      response.status = status;
    });
    server.start();
  }
  // Returns a copy made under the lock, so the caller can look through it while further requests
  // arrive.
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex);
    return requests;
  }
  tv::test::HttpTestServer server;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> requests;
};

// The reload is asked for once, after the files are written. A controller that answers 400 does
// not fail the fetch, so both statuses expect the same result.
TEST_F(Subscription, ARunningCoreIsReloadedByForce) {
  for (int status : {204, 400}) {
    // A new controller per status keeps the count below to one round.
    FakeController controller(status);
    core::core_manager().set_api(controller.server.url(), std::nullopt);
    // The address alone only tells where the controller is; this call marks the core as running,
    // and both come before the fetch.
    core::core_manager().note_service_started();
    auto user = fetch_and_save_subscription();
    ASSERT_TRUE(user) << user.error();
    auto taken = controller.taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, "/configs?force=true");
    // The core is pointed at runtime.yaml, not at sub.yaml, and the payload stays empty because
    // the config is named by its path.
    EXPECT_EQ(json::parse(taken[0].second), json({{"path", runtime_file().string()}, {"payload", ""}}));
  }
}

TEST_F(Subscription, TheFileCommandsReadLocateTestAndDelete) {
  EXPECT_EQ(subscription_path_text(), sub_file().string());
  EXPECT_FALSE(subscription_exists());
  // The outer result is a success and the optional inside it is empty: a missing subscription is
  // an ordinary answer, and deleting one succeeds as well.
  EXPECT_EQ(*load_subscription(), std::nullopt);
  EXPECT_TRUE(delete_subscription_file());

  keep_old_file();
  EXPECT_TRUE(subscription_exists());
  EXPECT_EQ(*load_subscription(), "old: true\n");
  ASSERT_TRUE(delete_subscription_file());
  EXPECT_FALSE(fs::exists(sub_file()));

  // A folder in the file's place counts as existing but cannot be deleted as a file, which forces
  // a system error without touching permissions.
  fs::create_directory(sub_file());
  EXPECT_TRUE(subscription_exists());
  auto removed = delete_subscription_file();
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("删除订阅失败: ")) << removed.error();
  EXPECT_NE(removed.error().find("(os error "), std::string::npos);
}

// Scheme, credentials, host and port come from the base, path and query from the subscription.
TEST(RebuildSubscriptionUrl, TakesTheOriginOfTheBaseAndTheRestOfTheSubscription) {
  struct Case {
    const char* subscription;
    const char* base;
    std::optional<std::string> rebuilt;
  };
  // The base's own path and query are dropped, so "/p?q=1" gives way to "/x/y". A fragment is kept
  // from whichever side has one. Port 443 disappears because it is the default for https, while
  // 8443 stays, and an empty path becomes "/". If either side does not parse as a URL, the empty
  // one included, there is no result.
  const std::vector<Case> cases = {
      {"https://sub.example.com/api/v1/client/subscribe?token=abc", "http://127.0.0.1:8080/base/",
       "http://127.0.0.1:8080/api/v1/client/subscribe?token=abc"},
      {"https://a.example/x/y", "https://b.example/p?q=1", "https://b.example/x/y"},
      {"https://a.example/x#frag", "https://b.example/", "https://b.example/x#frag"},
      {"https://a.example/x", "https://b.example/#keep", "https://b.example/x#keep"},
      {"https://a.example/x", "https://user:pw@b.example:8443", "https://user:pw@b.example:8443/x"},
      {"https://a.example/x", "https://b.example:443/", "https://b.example/x"},
      {"https://a.example", "https://b.example/deep/path", "https://b.example/"},
      {"not a url", "https://b.example/", std::nullopt},
      {"https://a.example/x", "", std::nullopt},
      {"", "https://b.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rebuild_subscription_url(c.subscription, c.base), c.rebuilt) << c.subscription << " onto " << c.base;
  }
}

// With the mask on, the host in the panel's address is swapped for the API base and the token in
// the query is kept.
TEST_F(Subscription, AnEnabledDomainMaskFetchesFromTheApiBase) {
  // Nothing listens at the host the panel names; the masked download goes to the API base instead.
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port());
  env.script_profile(elsewhere + "/api/v1/client/subscribe?token=subtok");
  api::CustDomain custom;
  custom.status = true;
  custom.ip_domain = "127.0.0.1";
  custom.domain = "127.0.0.1";
  ASSERT_TRUE(api::enable_domain_mask(custom, env.panel.base(), std::nullopt));
  auto user = fetch_and_save_subscription();
  ASSERT_TRUE(user) << user.error();
  json download = env.requests("/client/subscribe");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0]["query"], "token=subtok");

  // The profile still names the closed port. Once the mask is off the same fetch fails there,
  // which shows that the mask alone made the first one work.
  api::clear_domain_mask();
  auto unmasked = fetch_and_save_subscription();
  ASSERT_FALSE(unmasked);
  EXPECT_TRUE(unmasked.error().starts_with("下载订阅失败: ")) << unmasked.error();
  EXPECT_EQ(env.requests("/client/subscribe").size(), 1u);
}

// A subscription of the shape panels serve, `nodes` node lines after its head.
const char* kNodeLine =
    "  - {name: \"HK 01 | 1x\", type: vmess, server: hk01.example.net, port: 443, uuid: "
    "5b4f0c8e-2f7a-4d3b-9c1e-7a6b5c4d3e2f, alterId: 0, cipher: auto, tls: true, network: ws}\n";
// Ends with an open proxies key, so the two-space node lines repeated after it become items of its
// list.
const char* kSubscriptionHead = "mixed-port: 7890\nmode: rule\nproxies:\n";

// Adds bodies that the panel generates from a head and a repeated line, so they need not be held
// whole by the test, and ways to see how much was sent and what was left on disk.
class LargeSubscription : public Subscription {
 protected:
  // The body made as it is sent: the head, then `line` until the body is about `size` bytes.
  void serve_large(const std::string& head, const std::string& line, std::uint64_t size, bool chunked) {
    // The division rounds down to whole lines, so the body never exceeds the requested size. That
    // size must be at least the head's length, as the subtraction is unsigned.
    env.panel.set_state({{"subscription",
                          {{"status", 200},
                           {"head", head},
                           {"body", line},
                           {"repeat", (size - head.size()) / line.size()},
                           {"chunked", chunked}}}});
  }
  // This is the panel's own count. It can run ahead of what the client has read, since sockets
  // buffer, so the bounds compared with it leave room.
  std::uint64_t sent() { return env.panel.get("/standin/subscription-sent")["bytes"].get<std::uint64_t>(); }
  // Nothing of a download is left beside the stored file.
  bool no_temporary_files() const {
    for (const auto& entry : fs::directory_iterator(env.app_dir())) {
      if (entry.path().filename().string().ends_with(".tmp")) return false;
    }
    return true;
  }
};

TEST_F(LargeSubscription, ABodyPastTheCapIsRefusedAsItArrivesAndOneAtItIsTaken) {
  const std::string line = kNodeLine;
  const std::uint64_t cap = 200'000;
  DownloadLimits limits;
  limits.max_bytes = cap;
  const std::uint64_t at_cap = std::strlen(kSubscriptionHead) + (cap - std::strlen(kSubscriptionHead)) / line.size() * line.size();
  // The third case is the tight one: one line more makes 200133 bytes, 133 over the cap, and being
  // chunked it announces no length that could give this away.
  const struct {
    std::uint64_t size;
    bool chunked;
    bool taken;
  } cases[] = {{5'000'000, false, false}, {5'000'000, true, false}, {cap + line.size(), true, false},
               {at_cap, false, true},     {at_cap, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " with its length"));
    keep_old_file();
    serve_large(kSubscriptionHead, line, c.size, c.chunked);
    auto user = fetch_and_save_subscription(limits);
    if (c.taken) {
      ASSERT_TRUE(user) << user.error();
      EXPECT_EQ(fs::file_size(sub_file()), at_cap);
    } else {
      ASSERT_FALSE(user);
      EXPECT_EQ(user.error(), "下载订阅失败: response larger than the 200000 bytes limit, not read further");
      EXPECT_EQ(contents(sub_file()), "old: true\n");
    }
    // Checked after both outcomes, as a refused download could leave a partly written file just as
    // an accepted one could leave its source.
    EXPECT_TRUE(no_temporary_files());
  }
}

// The default limits apply here, so 300 MB meets a cap of 160 MB.
TEST_F(LargeSubscription, AThreeHundredMegabyteSubscriptionIsRefusedInBoundedMemory) {
  for (bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "with its length");
    keep_old_file();
    serve_large(kSubscriptionHead, kNodeLine, 300'000'000, chunked);
    // Reset right before the fetch and read right after it, so that setting up and checking do not
    // count towards the peak.
    tv::test::reset_peak_memory();
    auto user = fetch_and_save_subscription();
    const std::uint64_t peak = tv::test::peak_memory();
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), "下载订阅失败: response larger than the 160 MB limit, not read further");
    EXPECT_EQ(contents(sub_file()), "old: true\n");
    EXPECT_TRUE(no_temporary_files());
    // The bound lies below the 160 MB cap, so a client that gathered the body in memory until the
    // cap stopped it would fail here.
    EXPECT_LT(peak, 150'000'000u);
    // Announced, it is refused at its head; arriving, no further than the cap.
    EXPECT_LT(sent(), chunked ? 200'000'000u : 40'000'000u);
  }
}

// These bodies are under the size cap, so only their content can get them refused, and this must
// happen early instead of after the whole body has arrived.
TEST_F(LargeSubscription, ABodyPlainlyNoSubscriptionIsRefusedWithinItsFirstBytes) {
  const struct {
    const char* what;
    std::string head;
    std::string line;
    std::string failure;  // a prefix
  } cases[] = {
      {"a web page", "<!DOCTYPE html>\n<html>\n", "<p>This site is blocked in your region.</p>\n", "订阅内容无效: 没有节点"},
      {"a Base64 node list", "", "dm1lc3M6Ly9ld29nSUNKMklqb2dJaklpTEFvZ0lDSndjeUk2SUNJaUxBb2dJQ0poWkdRaU9pQWk=",
       "订阅内容无效: 没有节点"},
      {"a list", "", "- {name: a, type: ss}\n", "订阅内容无效: 没有节点"},
      {"binary bytes", "", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), "订阅内容无效: "},
      {"a mapping broken early", "proxies:\n  - {name: a\n  - ]]\n", kNodeLine, "订阅内容无效: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keep_old_file();
    // Sent in chunks, the 100 MB are not announced, so the client has no length to judge by.
    serve_large(c.head, c.line, 100'000'000, true);
    auto user = fetch_and_save_subscription();
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().starts_with(c.failure)) << user.error();
    EXPECT_EQ(contents(sub_file()), "old: true\n");
    EXPECT_TRUE(no_temporary_files());
    EXPECT_LT(sent(), 40'000'000u) << "the body was read on past its first bytes";
  }
}

// The counterpart to the early refusal: leading comments and nodes spread over several lines must
// not be mistaken for something other than a subscription.
TEST_F(LargeSubscription, LargeSubscriptionsOfEveryShapeAreTaken) {
  const struct {
    const char* what;
    std::string head;
    std::string line;
  } cases[] = {
      {"block style", kSubscriptionHead, kNodeLine},
      {"comments first", "# Subscription of user@example.com\n# 50000 nodes\n" + std::string(kSubscriptionHead),
       kNodeLine},
      {"nodes in block style", kSubscriptionHead, "  - name: a\n    type: ss\n    server: s\n    port: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keep_old_file();
    serve_large(c.head, c.line, 3'000'000, true);
    auto user = fetch_and_save_subscription();
    ASSERT_TRUE(user) << user.error();
    auto stored = contents(sub_file());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with(c.head.substr(0, 20)));
    // Rounding to whole lines takes less than one line off the 3 MB, so a smaller file would mean
    // that the body was cut short.
    EXPECT_GT(stored->size(), 2'900'000u);
    EXPECT_TRUE(no_temporary_files());
  }
}

}  // namespace
}  // namespace tv::auth
