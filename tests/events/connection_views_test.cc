#include "events/connection_views.h"

#include <gtest/gtest.h>

#include "events/standin_core.h"
#include "support/private_env.h"

namespace tv::events {
namespace {

using Json = nlohmann::ordered_json;

class ConnectionsTest : public ::testing::Test {
 protected:
  // Reduces a filter's reply to its ids in reply order. A failed reply is recorded as a test
  // failure and gives an empty list, so nothing is dereferenced without a value.
  std::vector<std::string> ids(const Reply& reply) {
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
    std::vector<std::string> out;
    if (reply.ok()) {
      for (const auto& view : *reply) out.push_back(view["id"]);
    }
    return out;
  }

  // Must be declared before core, whose directory lies under env.root(). Members are destroyed in
  // reverse order, so the core also goes before its environment.
  tv::test::PrivateEnv env;
  test::StandinCore core{env.root() / "core", test::kSampleConfig, "s3cret"};
};

using Ids = std::vector<std::string>;

TEST_F(ConnectionsTest, ListsViewsWithTotals) {
  auto reply = get_connections(core.api());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["count"], 2);
  EXPECT_EQ((*reply)["uploadTotal"], 105);
  EXPECT_EQ((*reply)["downloadTotal"], 207);
  EXPECT_TRUE((*reply)["memory"].is_number());
  const auto& first = (*reply)["connections"][0];
  EXPECT_EQ(first["id"], "c-1");
  EXPECT_EQ(first["host"], "api.Example.com");
  EXPECT_EQ(first["destinationPort"], "443");
  EXPECT_EQ(first["connType"], "HTTPS");
  // The node comes first in the chain and the group after it.
  EXPECT_EQ(first["chains"], (Json{"my-node-1", "Proxy"}));
  EXPECT_EQ(first["uploadSpeed"], 0);
  EXPECT_EQ((*reply)["connections"][1]["processPath"], "/usr/bin/app");

  auto stats = get_connection_stats(core.api());
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ((*stats)["activeCount"], 2);
  EXPECT_EQ((*stats)["uploadTotal"], 105);
}

TEST_F(ConnectionsTest, ViewJsonKeepsItsKeyOrder) {
  core::Connection c;
  c.id = "x";
  // Only the id is set, so this also shows how unset fields come out: the process path as null,
  // the host as an empty text.
  const auto view = connection_view_json(c);
  EXPECT_EQ(view["processPath"], nullptr);
  EXPECT_EQ(view["host"], "");
  // The keys are gathered by iteration because ordered_json keeps insertion order; a key that
  // moved would fail here even with the right value.
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "host", "destinationIp", "destinationPort", "sourceIp", "sourcePort",
                                            "network", "connType", "rule", "rulePayload", "chains", "upload",
                                            "download", "uploadSpeed", "downloadSpeed", "start", "processPath",
                                            "dnsMode"}));
}

TEST_F(ConnectionsTest, FiltersMatchSubstrings) {
  EXPECT_EQ(ids(get_connections_by_rule(core.api(), "DOMAIN-SUFFIX")), Ids{"c-1"});
  // Rule matching heeds case, so the same word in lower case finds nothing, whereas the host
  // filter below ignores it.
  EXPECT_EQ(ids(get_connections_by_rule(core.api(), "domain-suffix")), Ids{});
  EXPECT_EQ(ids(get_connections_by_rule(core.api(), "example")), Ids{"c-1"}) << "the rule payload";
  EXPECT_EQ(ids(get_connections_by_host(core.api(), "EXAMPLE.COM")), Ids{"c-1"});
  // An empty text is a substring of every host, so this filter serves as a listing of all
  // connections in the close test too.
  EXPECT_EQ(ids(get_connections_by_host(core.api(), "")), (Ids{"c-1", "c-2"}));
  // The match is on part of a chain entry: "node" lies within "my-node-1".
  EXPECT_EQ(ids(get_connections_by_proxy(core.api(), "node")), Ids{"c-1"});
  EXPECT_EQ(ids(get_connections_by_proxy(core.api(), "")), (Ids{"c-1", "c-2"}));
}

TEST_F(ConnectionsTest, ClosesOneByIdAndAnUnknownIdAlike) {
  auto closed = close_connection(core.api(), "c-1");
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(*closed, nullptr);
  EXPECT_EQ(ids(get_connections_by_host(core.api(), "")), Ids{"c-2"});

  // The core answers 204 for an id it does not know (any more).
  auto again = close_connection(core.api(), "c-1");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, nullptr);
}

TEST_F(ConnectionsTest, ClosesByHostAndAll) {
  // The host is api.Example.com: part of it in other case is enough to close c-1, which leaves one
  // connection for the close of all.
  auto by_host = close_connections_by_host(core.api(), "EXAMPLE.com");
  ASSERT_TRUE(by_host.ok()) << by_host.error();
  EXPECT_EQ(*by_host, 1);
  auto all = close_all_connections(core.api());
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, 1);
  EXPECT_EQ((*get_connections(core.api()))["count"], 0);
  auto none = close_all_connections(core.api());
  ASSERT_TRUE(none.ok());
  // Closing when nothing is open is a success with a count of 0, not an error.
  EXPECT_EQ(*none, 0);
  // With nothing left the core lists the connections as null; every view reads that as none.
  const auto listed = get_connections(core.api());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ((*listed)["uploadTotal"], 105) << "closed connections keep their bytes";
  EXPECT_EQ((*listed)["connections"], Json::array());
  const auto stats = get_connection_stats(core.api());
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ((*stats)["activeCount"], 0);
  EXPECT_EQ(ids(get_connections_by_rule(core.api(), "")), Ids{});
}

TEST_F(ConnectionsTest, AWrongSecretFailsTheListingAndTheCloses) {
  const core::CoreApi wrong(core.base_url(), std::string("nope"));
  auto listing = get_connections(wrong);
  ASSERT_FALSE(listing.ok());
  // The two errors differ in form: the listing repeats the reason after the status, while the
  // single close below gives the status alone behind its own prefix.
  EXPECT_EQ(listing.error(), app::AppError::request_failed("401 Unauthorized: Unauthorized").display());
  EXPECT_FALSE(close_all_connections(wrong).ok());
  auto one = close_connection(wrong, "c-1");
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error(), app::AppError::runtime("关闭连接失败: 401 Unauthorized").display());
}

}  // namespace
}  // namespace tv::events
