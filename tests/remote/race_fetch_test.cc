/*
 * Runs race_fetch and benchmark_fetch against a local panel whose routes differ in delay, status
 * and body. URLs are taken in list order in batches of the given size. A race returns the first
 * body the validator accepts and opens the next batch only when the current one gave nothing,
 * while a benchmark asks every URL and picks the quickest. The tests tell these apart by the
 * winner, the elapsed time and the panel's request log.
 */
#include <gtest/gtest.h>

#include "remote/race_fetch.h"
#include "standins/panel/panel_launcher.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Accepts bodies that start with "ok".
Validator<std::string> accept_ok() {
  // Searching from position 0 makes this a prefix test. An empty result tells the fetch to treat
  // the link as failed and go on.
  return [](const std::string& body) -> std::optional<std::string> {
    if (body.rfind("ok", 0) != 0) return std::nullopt;
    return body;
  };
}

json text_route(const std::string& path, const std::string& body, int delay_ms = 0) {
  return {{"path", path}, {"body", body}, {"content_type", "text/plain"}, {"delay_ms", delay_ms}};
}

class RaceFetchTest : public ::testing::Test {
 protected:
  // The order is kept because it decides which URLs share a batch.
  std::vector<std::string> urls(std::initializer_list<const char*> paths) {
    std::vector<std::string> out;
    for (const char* p : paths) out.push_back(panel_.url(p));
    return out;
  }
  // The steady clock keeps the time limits valid if the system time is changed during a run.
  double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }

  test::PanelStandin panel_;
  HttpClient client_;
};

TEST_F(RaceFetchTest, FastLinkWinsAndTheOthersAreCancelled) {
  panel_.script(json::array({text_route("/slow", "ok slow", 1500), text_route("/fast", "ok fast", 50),
                             {{"path", "/never"}, {"fail", "hang"}}}));
  auto start = std::chrono::steady_clock::now();
  // A batch size of 3 puts all links in flight together. With a size of 1, "/slow" would be asked
  // alone and would win.
  auto found = race_fetch<std::string>(client_, urls({"/slow", "/fast", "/never"}), 5s, 3, FetchMode::Race, accept_ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data, "ok fast");
  EXPECT_EQ(found->url, panel_.url("/fast"));
  EXPECT_GE(found->elapsed_ms, 50u);
  EXPECT_LT(seconds_since(start), 1.0);  // neither the slow nor the hanging link was waited for
}

TEST_F(RaceFetchTest, LaterBatchRunsOnlyAfterTheWholeBatchGaveNothing) {
  panel_.script(json::array({{{"path", "/e500"}, {"status", 500}, {"body", "ok but 500"}, {"delay_ms", 200}},
                             text_route("/rejected", "no thanks"), text_route("/good", "ok good"),
                             text_route("/unused", "ok unused", 300)}));
  // With a batch size of 2 the batches are "/e500" with "/rejected", then "/good" with "/unused".
  // The status 500 counts as a failure although its body would pass the validator.
  auto found = race_fetch<std::string>(client_, urls({"/e500", "/rejected", "/good", "/unused"}), 5s, 2,
                                       FetchMode::Race, accept_ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, panel_.url("/good"));
  auto log = panel_.requests();
  std::map<std::string, long> at;
  for (const auto& entry : log) at[entry["path"]] = entry["time_ms"];
  ASSERT_TRUE(at.count("/good"));
  EXPECT_GE(at["/good"], at["/e500"] + 200);  // after the slow failure of the first batch had ended
}

TEST_F(RaceFetchTest, WinnerInTheFirstBatchLeavesLaterBatchesUnrequested) {
  // "/b" is held back for 300 ms so that "/a" surely wins, and "/c" is alone in the second batch,
  // where a request for it would show in the log.
  panel_.script(json::array({text_route("/a", "ok a"), text_route("/b", "ok b", 300), text_route("/c", "ok c")}));
  auto found = race_fetch<std::string>(client_, urls({"/a", "/b", "/c"}), 5s, 2, FetchMode::Race, accept_ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data, "ok a");
  EXPECT_TRUE(panel_.requests("/c").empty());
}

TEST_F(RaceFetchTest, BenchmarkRequestsEveryUrlAndReturnsTheFastest) {
  panel_.script(json::array({text_route("/slow", "ok slow", 400), {{"path", "/bad"}, {"status", 404}},
                             text_route("/quick", "ok quick", 80)}));
  // Each link is judged by its own time, 80 ms against 400 ms, and not by when its batch began.
  auto found = benchmark_fetch<std::string>(client_, urls({"/slow", "/bad", "/quick"}), 5s, 2, accept_ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, panel_.url("/quick"));  // second batch, yet faster
  // Three requests show that neither the accepted "/slow" nor the 404 ended the run early.
  EXPECT_EQ(panel_.requests().size(), 3u);
}

TEST_F(RaceFetchTest, NothingAcceptedGivesNothing) {
  panel_.script(json::array({text_route("/x", "nope"), {{"path", "/y"}, {"status", 503}}}));
  for (auto mode : {FetchMode::Race, FetchMode::Benchmark}) {
    // The batch size of 0 must still finish, in both modes.
    EXPECT_FALSE(race_fetch<std::string>(client_, urls({"/x", "/y"}), 5s, 0, mode, accept_ok()));
  }
  EXPECT_FALSE(race_fetch<std::string>(client_, {}, 5s, 3, FetchMode::Race, accept_ok()));
}

TEST_F(RaceFetchTest, ABodyThatArrivesTooLateIsATimeout) {
  panel_.script(json::array({{{"path", "/late"}, {"body", "ok late"}, {"body_delay_ms", 3000}}}));
  auto start = std::chrono::steady_clock::now();
  // The limit has to cover the reading of the body too, since the body is held back for 3000 ms
  // against 400 ms allowed.
  EXPECT_FALSE(race_fetch<std::string>(client_, urls({"/late"}), 400ms, 3, FetchMode::Race, accept_ok()));
  EXPECT_LT(seconds_since(start), 1.5);
}

TEST_F(RaceFetchTest, MalformedUtf8ReachesTheValidatorReplaced) {
  // The body is scripted as hex because the script is JSON, whose texts cannot carry the invalid
  // byte ff. That one byte arrives as the three bytes of U+FFFD.
  panel_.script(json::array({{{"path", "/bytes"}, {"body_hex", "6f6b20ff21"}}}));  // "ok \xff!"
  auto found = race_fetch<std::string>(client_, urls({"/bytes"}), 5s, 1, FetchMode::Race, accept_ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data, "ok \xEF\xBF\xBD!");
}

}  // namespace
}  // namespace tv::api
