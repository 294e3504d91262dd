/*
 * Checks the JSON views of proxies and groups that are built from the controller's replies. Most
 * tests start a StandinCore on kSampleConfig and call the view functions with a client from
 * core.api(), so each request goes over HTTP to a real process. The expected names, histories and
 * members come from that configuration. The remaining tests need no core: they pass in values
 * directly or serve a hand-written reply.
 */
#include "events/proxy_views.h"

#include <gtest/gtest.h>

#include "events/recording_app.h"
#include "events/standin_core.h"
#include "support/http_test_server.h"

namespace tv::events {
namespace {

using Json = nlohmann::ordered_json;

// Each test gets a core of its own, so a selection made in one does not show in another. env has
// to be declared before core, whose initialiser uses env.root().
class ProxyViewsTest : public ::testing::Test {
 protected:
  tv::test::PrivateEnv env;
  test::StandinCore core{env.root() / "core", test::kSampleConfig, "s3cret"};
};

TEST(GroupType, LowerCasesBeforeComparing) {
  for (const char* yes : {"Selector", "SELECTOR", "UrlTest", "relay", "Fallback", "LoadBalance"}) {
    EXPECT_TRUE(is_group_type(yes)) << yes;
  }
  // The configuration's spellings, url-test and select, do not match: the check expects the
  // controller's type names, where UrlTest lower-cases to urltest without a hyphen.
  for (const char* no : {"url-test", "Shadowsocks", "Direct", "", "select"}) EXPECT_FALSE(is_group_type(no)) << no;
}

TEST(GroupView, MissingNowAndAllReadAsEmptyAndHiddenStaysNull) {
  // The two names differ on purpose: the view takes the key under which the entry was listed, not
  // the name inside the entry.
  core::ProxyInfo info{.name = "own name", .type = "Selector"};
  const auto view = proxy_group_view_json("key name", info);
  EXPECT_EQ(view.dump(), R"({"name":"key name","type":"Selector","now":"","all":[],"hidden":null,"icon":null})");
}

TEST_F(ProxyViewsTest, ListsEveryProxyAsAView) {
  auto reply = get_proxies(core.api());
  ASSERT_TRUE(reply.ok()) << reply.error();
  const auto& proxies = *reply;
  ASSERT_TRUE(proxies.contains("HK 01"));
  ASSERT_TRUE(proxies.contains("Proxy")) << "groups are listed beside nodes";
  // The latency is the last history entry. Here the history is 120, 0, so the latency is 0 and the
  // node counts as not alive, although an earlier test succeeded.
  const auto& zero_last = proxies["香港 01/A"];
  EXPECT_EQ(zero_last["latency"], 0);
  EXPECT_EQ(zero_last["alive"], false);
  EXPECT_EQ(zero_last["server"], nullptr);
  EXPECT_EQ(zero_last["port"], nullptr);
  EXPECT_EQ(zero_last["history"].size(), 2u);
  EXPECT_EQ(zero_last["history"][0]["delay"], 120);
  // The same values in the other order, 0 then 120, give latency 120 and a live node.
  const auto& alive = proxies["JP 01"];
  EXPECT_EQ(alive["latency"], 120);
  EXPECT_EQ(alive["alive"], true);
  // Without any history the latency is null rather than 0, which keeps an untested node apart from
  // one whose last test failed.
  const auto& fresh = proxies["HK 01"];
  EXPECT_EQ(fresh["latency"], nullptr);
  EXPECT_EQ(fresh["alive"], false);
}

TEST_F(ProxyViewsTest, ReadsOneProxyByItsEncodedName) {
  // The name holds non-ASCII letters, a space and a slash. Sent unencoded, the slash would split
  // it into two path segments and the lookup would miss.
  auto reply = get_proxy(core.api(), "香港 01/A");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["name"], "香港 01/A");
  EXPECT_EQ((*reply)["type"], "Vmess");

  auto unknown = get_proxy(core.api(), "nope 1");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), app::AppError::request_failed("404 Not Found: resource not found").display());
}

TEST_F(ProxyViewsTest, BuiltInOutboundsAreListedButAreNoGroups) {
  auto reply = get_proxies(core.api());
  ASSERT_TRUE(reply.ok()) << reply.error();
  for (const char* name : {"DIRECT", "REJECT", "REJECT-DROP", "COMPATIBLE", "PASS"}) {
    ASSERT_TRUE(reply->contains(name)) << name;
  }
  EXPECT_EQ((*reply)["REJECT-DROP"]["type"], "RejectDrop");
  EXPECT_EQ((*reply)["PASS"]["type"], "Pass");
  auto groups = get_proxy_groups(core.api());
  ASSERT_TRUE(groups.ok()) << groups.error();
  // Groups are picked by type, and neither Pass nor Compatible is a group type. This loop only
  // looks for two names; the next test pins the whole list.
  for (const auto& g : *groups) EXPECT_FALSE(g["name"] == "PASS" || g["name"] == "COMPATIBLE") << g.dump();
}

TEST_F(ProxyViewsTest, ListsGroupsSortedByName) {
  auto reply = get_proxy_groups(core.api());
  ASSERT_TRUE(reply.ok()) << reply.error();
  std::vector<std::string> names;
  for (const auto& g : *reply) names.push_back(g["name"]);
  // GLOBAL is not in the sample configuration; the core adds it. The fixed order is what lets the
  // tests take Proxy at index 2.
  EXPECT_EQ(names, (std::vector<std::string>{"Auto", "GLOBAL", "Proxy"}));
  const auto& proxy = (*reply)[2];
  EXPECT_EQ(proxy["type"], "Selector");
  EXPECT_EQ(proxy["now"], "HK 01");
  EXPECT_EQ(proxy["all"], (Json{"HK 01", "香港 01/A", "JP 01"}));
}

TEST_F(ProxyViewsTest, GroupMembersFollowTheMemberList) {
  auto reply = get_group_proxies(core.api(), "Proxy");
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(reply->size(), 3u);
  // The order is that of the group's member list. Sorted by name, JP 01 would stand at index 1.
  EXPECT_EQ((*reply)[1]["name"], "香港 01/A");

  // A plain node is a known entry, so asking for its members succeeds with an empty array instead
  // of the not-found error.
  auto node = get_group_proxies(core.api(), "HK 01");
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(*node, Json::array()) << "an entry without members";

  // Names are matched with their case: GLOBAL exists, global does not.
  auto missing = get_group_proxies(core.api(), "global");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Group not found: global");
}

TEST_F(ProxyViewsTest, SelectionChangesTheGroupsNode) {
  auto selected = select_proxy(core.api(), "Proxy", "JP 01");
  ASSERT_TRUE(selected.ok()) << selected.error();
  EXPECT_EQ(*selected, nullptr);
  // The reply to a selection is just null, so the effect is read back from a fresh group listing.
  auto groups = get_proxy_groups(core.api());
  ASSERT_TRUE(groups.ok());
  EXPECT_EQ((*groups)[2]["now"], "JP 01");

  auto refused = select_proxy(core.api(), "Proxy", "not a member");
  ASSERT_FALSE(refused.ok());
  // Only the beginning is compared, which leaves the controller's own explanation after the dash
  // open.
  EXPECT_EQ(refused.error().rfind("选择代理失败: 400 Bad Request - ", 0), 0u) << refused.error();
}

TEST_F(ProxyViewsTest, AWrongSecretOrADeadControllerFailsEveryCall) {
  // One client reaches the core with a wrong secret, the other reaches nothing; both must give an
  // error result, not an empty list.
  const core::CoreApi wrong(core.base_url(), std::string("wrong"));
  for (const auto& api : {wrong, core::CoreApi("http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()),
                                               std::nullopt)}) {
    EXPECT_FALSE(get_proxies(api).ok());
    EXPECT_FALSE(get_proxy_groups(api).ok());
    EXPECT_FALSE(get_group_proxies(api, "Proxy").ok());
    EXPECT_FALSE(get_proxy(api, "HK 01").ok());
  }
  auto listing = get_proxies(wrong);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), app::AppError::request_failed("401 Unauthorized: Unauthorized").display());
  // A refused selection has its own wording, with the status and a dash, while the read calls wrap
  // status and message in an AppError.
  auto refused = select_proxy(wrong, "Proxy", "JP 01");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("选择代理失败: 401 Unauthorized - ", 0), 0u) << refused.error();
}

TEST(ProxyViewsReplies, MalformedControllerRepliesFailAsRequestErrors) {
  tv::test::HttpTestServer server;
  server.server().Get("/proxies", [](const httplib::Request&, httplib::Response& res) {
    // A single entry without its history fails the whole listing, and the error names the field.
    res.set_content(R"({"proxies":{"a":{"name":"a","type":"Direct"}}})", "application/json");  // no history
  });
  server.start();
  auto reply = get_proxies(core::CoreApi(server.url(), std::nullopt));
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("history"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace tv::events
