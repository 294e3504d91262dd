#include "events/delay_tests.h"

#include <chrono>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/reply_text.h"
#include "events/standin_core.h"
#include "support/http_test_server.h"
#include "support/private_env.h"

namespace tv::events {
namespace {

using namespace std::chrono_literals;

class DelayTest : public ::testing::Test {
 protected:
  // Declared before core, which keeps its directory under env.root() and so has to be built after
  // it and destroyed before it.
  tv::test::PrivateEnv env;
  test::StandinCore core{env.root() / "core", test::kSampleConfig};
};

TEST_F(DelayTest, OneProxyReportsTheControllersDelayOrMinusOne) {
  const auto url = "http://127.0.0.1/generate_204";
  EXPECT_EQ(measure_delay(core.api(), "HK 01", url, 5000), (DelayResult{"HK 01", 40}));
  // The name holds a space, a slash and Chinese characters, so it reaches the right node only if
  // it is encoded properly in the request.
  EXPECT_EQ(measure_delay(core.api(), "香港 01/A", url, 5000).delay, 10);
  EXPECT_EQ(measure_delay(core.api(), "JP 01", url, 5000).delay, -1) << "the node fails its test";
  EXPECT_EQ(measure_delay(core.api(), "unknown", url, 5000).delay, -1);
  // This node answers after 40 ms in the first check, so a limit of 10 ms must fail.
  EXPECT_EQ(measure_delay(core.api(), "HK 01", url, 10).delay, -1) << "the core's own test timed out";
}

TEST_F(DelayTest, RequestsTheCoreRefusesEndAsFailedTests) {
  // Without a probe address the core's test fails (503).
  EXPECT_EQ(measure_delay(core.api(), "HK 01", "", 5000).delay, -1);
  // A timeout beyond what the core takes is sent as the longest it takes, so the node is still measured.
  EXPECT_EQ(measure_delay(core.api(), "HK 01", "http://127.0.0.1/generate_204", 60000), (DelayResult{"HK 01", 40}));
}

TEST_F(DelayTest, GroupResultsRunFastestFirstWithFailuresLast) {
  auto report = test_all_delay(core.api(), std::string("Proxy"), "http://127.0.0.1/generate_204", 5000);
  ASSERT_TRUE(report.ok()) << report.error();
  // A delay of -1 is the smallest number yet comes last, so the order is not a plain ascending
  // sort.
  EXPECT_EQ(app::json_text_of(delay_report_json(*report)),
            R"({"results":[{"name":"香港 01/A","delay":10},{"name":"HK 01","delay":40},{"name":"JP 01","delay":-1}],)"
            R"("successCount":2,"failedCount":1})");
}

TEST_F(DelayTest, WithoutAGroupEveryNonGroupEntryIsTested) {
  // With nullopt the names come from everything the core lists, which brings in built-in entries
  // such as DIRECT and REJECT.
  auto report = test_all_delay(core.api(), std::nullopt, "http://127.0.0.1/generate_204", 5000);
  ASSERT_TRUE(report.ok()) << report.error();
  std::set<std::string> names;
  for (const auto& r : report->results) names.insert(r.name);
  EXPECT_EQ(names, (std::set<std::string>{"COMPATIBLE", "DIRECT", "HK 01", "JP 01", "PASS", "REJECT", "REJECT-DROP",
                                          "香港 01/A"}));
  for (const auto& r : report->results) {
    if (r.name == "REJECT-DROP" || r.name == "COMPATIBLE" || r.name == "PASS") EXPECT_EQ(r.delay, -1) << r.name;
  }
  // Each result falls under exactly one of the two counts.
  EXPECT_EQ(report->success_count + report->failed_count, report->results.size());
  // The three entries above have failed, so a failure must stand at the end.
  EXPECT_EQ(report->results.back().delay, -1);
}

TEST_F(DelayTest, UnknownGroupOrNodeGivesAnEmptyReport) {
  // An unknown name and a name that is a node rather than a group are treated alike: success with
  // nothing tested, not an error.
  for (const char* group : {"nope", "HK 01"}) {
    auto report = test_all_delay(core.api(), std::string(group), "http://x/generate_204", 5000);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(app::json_text_of(delay_report_json(*report)), R"({"results":[],"successCount":0,"failedCount":0})");
  }
}

// The report's text is the library's own dump of the same tree, byte for byte.
TEST(DelayReportText, IsTheLibrarysDumpOfTheTree) {
  // The counts are chosen freely and need not fit the results, since the text must carry them as
  // given. The values reach the limits of the types, and the names need escapes; -2147483647 - 1
  // is written so because 2147483648 does not fit an int.
  const std::vector<DelayReport> reports{
      {},
      {{{"HK 01", 40}}, 1, 0},
      {{{"香港 01/A", 0}, {"quote \" back\\slash", 2147483647}, {"tab\tnew\nline\x01\x1f\x7f", -1}}, 1, 2},
      {{{"", -2147483647 - 1}, {"🇭🇰 Hong Kong", 12}}, 4294967295u, 4294967295u},
  };
  for (const auto& report : reports) {
    nlohmann::ordered_json tree;
    tree["results"] = nlohmann::ordered_json::array();
    // Built with delay_result_json for each result, so the report's text must also agree with the
    // form of a single result.
    for (const auto& r : report.results) tree["results"].push_back(delay_result_json(r));
    tree["successCount"] = report.success_count;
    tree["failedCount"] = report.failed_count;
    EXPECT_EQ(app::json_text_of(delay_report_json(report)), tree.dump());
  }
}

TEST(DelaySort, ZeroSortsFirstButCountsAsAFailure) {
  tv::test::HttpTestServer server;
  server.server().Get("/proxies", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"proxies":{"G":{"name":"G","type":"Selector","history":[],"all":["A","B","C","D","E","A"]}}})",
                    "application/json");
  });
  server.server().Get(R"(/proxies/(\w)/delay)", [](const httplib::Request& req, httplib::Response& res) {
    // A negative entry makes the handler answer 503, which the report must show as a failed test.
    const std::map<std::string, int> delays{{"A", 120}, {"B", -1}, {"C", 80}, {"D", 0}, {"E", 80}};
    const int delay = delays.at(req.matches[1]);
    if (delay < 0) {
      res.status = 503;
      return;
    }
    res.set_content("{\"delay\":" + std::to_string(delay) + "}", "application/json");
  });
  server.start();
  auto report = test_all_delay(core::CoreApi(server.url(), std::nullopt), std::string("G"), "u", 100);
  ASSERT_TRUE(report.ok()) << report.error();
  std::string order;
  for (const auto& r : report->results) order += r.name;
  // D (0) leads, then C and E, which tie at 80 and keep the group's order, then A twice at 120
  // because it is listed twice, and the failed B last.
  EXPECT_EQ(order, "DCEAAB");
  // The successes are C, E and A twice; the failures are B and D, whose delay of 0 is not taken as
  // a measurement.
  EXPECT_EQ(report->success_count, 4u);
  EXPECT_EQ(report->failed_count, 2u);
}

TEST(DelayTests, ManyNodesTakeAboutAsLongAsTheSlowest) {
  tv::test::PrivateEnv env;
  std::string config = "proxies:\n";
  std::string members;
  for (int i = 0; i < 60; ++i) {
    // The delays rise by 5 ms from 100 for n0 to 395 for n59.
    config += "  - {name: n" + std::to_string(i) + ", type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x, "
              "x-test-delay-ms: " + std::to_string(100 + i * 5) + "}\n";
    members += (i ? ", n" : "n") + std::to_string(i);
  }
  config += "proxy-groups:\n  - {name: All, type: select, proxies: [" + members + "]}\n";
  test::StandinCore core(env.root() / "core", config);
  const auto started = std::chrono::steady_clock::now();
  auto report = test_all_delay(core.api(), std::string("All"), "http://127.0.0.1/generate_204", 5000);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(report.ok()) << report.error();
  // Checked along with the time: tests that failed early would also finish quickly.
  EXPECT_EQ(report->success_count, 60u);
  // The fastest is n0 with 100 ms.
  EXPECT_EQ(report->results.front().delay, 100);
  // The sum of the delays is 14 s and the slowest is 395 ms. The stand-in listens with a backlog of 5, so
  // part of a burst of 60 connections may wait for a SYN retransmission (1 s, sometimes two on a busy
  // machine). Serial tests would take 14 s: the bound proves they overlap.
  EXPECT_LT(took, 395ms + 3600ms);
}

// The panel's account lines are no nodes: neither a group's test nor the test of everything measures them.
TEST(DelayTests, AccountLinesAreNotTested) {
  tv::test::PrivateEnv env;
  const std::string config =
      "proxies:\n"
      "  - {name: '剩余流量：182.09 GB', type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x}\n"
      "  - {name: '套餐到期：2025-06-30', type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x}\n"
      "  - {name: '剩余流量：-1.2 GB', type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x}\n"
      "  - {name: '套餐到期：长期有效', type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x}\n"
      "  - {name: 'GB 01', type: ss, server: 127.0.0.1, port: 1, cipher: x, password: x}\n"
      "proxy-groups:\n  - {name: All, type: select, proxies: ['剩余流量：182.09 GB', '套餐到期：2025-06-30', "
      "'剩余流量：-1.2 GB', '套餐到期：长期有效', 'GB 01']}\n";
  test::StandinCore core(env.root() / "core", config);
  // The first pass takes the names from the group's members, the second from the whole listing, so
  // the account lines have to be left out on both ways.
  for (const auto& group : {std::optional<std::string>("All"), std::optional<std::string>()}) {
    auto report = test_all_delay(core.api(), group, "http://127.0.0.1/generate_204", 5000);
    ASSERT_TRUE(report.ok()) << report.error();
    std::set<std::string> names;
    for (const auto& r : report->results) names.insert(r.name);
    // Shows that real nodes are still tested; without it an empty report would pass the checks
    // below.
    EXPECT_TRUE(names.contains("GB 01"));
    EXPECT_FALSE(names.contains("剩余流量：182.09 GB"));
    EXPECT_FALSE(names.contains("套餐到期：2025-06-30"));
    EXPECT_FALSE(names.contains("剩余流量：-1.2 GB"));
    EXPECT_FALSE(names.contains("套餐到期：长期有效"));
  }
}

TEST(DelayTests, ADeadControllerFailsTheGroupButNotTheSingleTest) {
  // Nothing listens on this port, so connections are refused.
  const core::CoreApi dead("http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()), std::nullopt);
  // A single test has no error to return, so an unreachable controller looks the same as a failed
  // node.
  EXPECT_EQ(measure_delay(dead, "HK 01", "u", 5000).delay, -1);
  // Here the entries must first be fetched from the controller, and that failure is returned as an
  // error rather than as an empty report.
  auto report = test_all_delay(dead, std::nullopt, "u", 5000);
  ASSERT_FALSE(report.ok());
  EXPECT_FALSE(report.error().empty());
}

}  // namespace
}  // namespace tv::events
