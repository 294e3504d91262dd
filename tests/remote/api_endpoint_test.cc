#include <gtest/gtest.h>

#include "oss_test_env.h"
#include "remote/api_endpoint.h"
#include "remote/remote_config_commands.h"
#include "standins/panel/panel_launcher.h"
#include "support/http_test_server.h"
#include "support/peak_memory.h"

namespace tv::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Asked for by the benchmark, by the probe of a custom domain and by the command itself when it
// reuses a choice, so its request count tells which of these ran.
const std::string kGuest = "/api/v1/guest/comm/config";

// Several panel domains (one stand-in each) and a storage link served by the first.
class EndpointSelectionTest : public ::testing::Test {
 protected:
  // Publishes a remote configuration listing these bases.
  void publish(json document) {
    // The document travels as base64 text. Each call scripts the same path again, so the latest
    // document is the one served.
    storage_.script({{"path", "/oss/config"}, {"body", document}, {"body_base64", true}});
    env_.use_links({storage_.url("/oss/config")});
  }
  // Wraps the data in the envelope that the benchmark expects. A later call for the same panel
  // takes the place of the earlier answer.
  void guest_answer(test::PanelStandin& panel, int delay_ms, int status = 200, json data = json::object()) {
    panel.script({{"path", kGuest}, {"status", status}, {"delay_ms", delay_ms}, {"body", {{"data", data}}}});
  }
  // Counts requests to the root path only; those below a prefix such as /panel have to be looked
  // up separately.
  std::size_t guest_requests(test::PanelStandin& panel) { return panel.requests(kGuest).size(); }

  test::OssTestEnv env_;
  test::PanelStandin storage_;
  test::PanelStandin a_, b_, c_;
};

// A answers after 400 ms, B after 30 ms and C at once but with status 500. B wins, since a failed
// answer does not count however quick it is.
TEST_F(EndpointSelectionTest, TheFastestAnsweringDomainIsChosenAndReused) {
  guest_answer(a_, 400);
  // B is listed below /panel, so the benchmark asks there. The flags arrive once as a number and
  // once as a string, and both must come out as booleans.
  b_.script({{"path", "/panel" + kGuest},
             {"delay_ms", 30},
             {"body", {{"data", {{"is_email_verify", 1}, {"is_invite_force", "0"}, {"app_description", "B"}}}}}});
  guest_answer(c_, 0, 500);
  publish({{"domain", {a_.base() + "/", b_.base() + "/panel", c_.base()}},
           {"crisp_id", "crisp"},
           {"version", {{"windows", "1.2.3"}}}});

  auto reply = init_oss_config_command();
  ASSERT_TRUE(reply) << reply.error();
  // Compared as text: the reply keeps its record's key order.
  EXPECT_EQ(reply->dump(), R"({"bestApi":")" + b_.base() + R"(","apiPath":"api/v1","crispId":"crisp",)"
                           R"("inviteCode":null,"isEmailVerify":true,"isInviteForce":false,)"
                           R"("emailWhitelistSuffix":[],"appDescription":"B",)"
                           R"("version":{"windows":"1.2.3","macos":null,"android":null,"ios":null},)"
                           R"("download":null,"notes":null})");
  // The base is stored without the /panel prefix and without a trailing slash.
  EXPECT_EQ(get_api_endpoint(), (ApiEndpoint{b_.base(), "api/v1"}));
  EXPECT_EQ(state::app_data_get("best_api"), b_.base());
  EXPECT_EQ(b_.requests("/panel" + kGuest).size(), 1u);  // the benchmark only: its reply is the guest configuration
  EXPECT_EQ(guest_requests(a_) + guest_requests(c_), 2u);

  // Within 300 s the stored choice is reused: no benchmark, one guest request made by the command.
  for (auto* p : {&a_, &b_, &c_}) p->clear_log();
  // Exactly 300 s is still within the limit. The guest request now goes to the root path of B,
  // because the stored base has lost its prefix.
  env_.clock.advance(300s);
  reply = init_oss_config_command();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["bestApi"], b_.base());
  EXPECT_EQ(guest_requests(a_) + guest_requests(c_), 0u);
  EXPECT_EQ(guest_requests(b_), 1u);

  // After that a fresh selection runs; now A answers fastest.
  guest_answer(a_, 0);
  b_.script({{"path", "/panel" + kGuest}, {"delay_ms", 300}, {"body", {{"data", json::object()}}}});
  // Makes the choice 301 s old, counted from the first selection. Had the reuse above renewed its
  // age, it would be 1 s old and no benchmark would run.
  env_.clock.advance(1s);
  reply = init_oss_config_command();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["bestApi"], a_.base());
  EXPECT_EQ(get_api_endpoint()->best_api, a_.base());
}

TEST_F(EndpointSelectionTest, AnAnsweringCustomDomainIsChosenWithItsHostOverride) {
  // A would win a benchmark with 0 ms against 200 ms, so choosing B shows that the custom domain
  // is tried first.
  guest_answer(a_, 0);
  guest_answer(b_, 200, 200, {{"app_description", "custom"}});
  // The .invalid ending is reserved and never resolves, so this address can be reached only
  // through the `ip_domain` given below.
  const std::string custom = "http://panel.invalid:" + std::to_string(b_.port());
  publish({{"domain", {a_.base(), c_.base()}},
           {"cust_domain", {{"status", true}, {"domain", custom + "/"}, {"ip_domain", "127.0.0.1"}}}});

  auto reply = init_oss_config_command();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["bestApi"], custom);
  EXPECT_EQ((*reply)["appDescription"], "custom");
  EXPECT_EQ(guest_requests(a_), 0u);  // no benchmark
  auto probe = b_.requests(kGuest);
  // The single probe also supplies the guest configuration, so the command sends no second
  // request.
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(probe[0]["headers"]["host"], "panel.invalid:" + std::to_string(b_.port()));

  // The mask stays armed: later panel clients reach the custom domain the same way.
  auto client = build_panel_client(5s, panel_user_agent());
  ASSERT_TRUE(client);
  auto again = client->get(custom + kGuest);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->status, 200);

  // Reusing the stored custom choice arms the mask again.
  clear_domain_mask();
  // The clock has not moved, so the stored choice is still fresh. Only this run can have brought
  // back the mask that was just cleared.
  ASSERT_TRUE(init_oss_config_command());
  ASSERT_TRUE(domain_mask_snapshot());
  EXPECT_EQ(guest_requests(a_), 0u);
}

TEST_F(EndpointSelectionTest, AFailingCustomDomainLeavesTheChoiceToTheBenchmark) {
  guest_answer(a_, 400);
  guest_answer(b_, 0);
  const std::string dead = "http://panel.invalid:" + std::to_string(test::closed_loopback_port());
  // Covers two ways to fail: a known address whose port is closed, and an `ip_domain` that cannot
  // be resolved.
  for (const std::string ip_domain : {"127.0.0.1", "unresolvable.invalid"}) {
    // The status is given as the string "1" here, which has to count as on, like true in the test
    // above.
    publish({{"domain", {a_.base(), b_.base()}},
             {"cust_domain", {{"status", "1"}, {"domain", dead}, {"ip_domain", ip_domain}}}});
    (void)clear_oss_cache_command();
    auto reply = init_oss_config_command();
    ASSERT_TRUE(reply) << ip_domain << ": " << reply.error();
    EXPECT_EQ((*reply)["bestApi"], b_.base()) << ip_domain;
    // The mask must not outlast the failed custom domain, or later panel clients would still be
    // built for it.
    EXPECT_FALSE(domain_mask_snapshot()) << ip_domain;
  }
}

TEST_F(EndpointSelectionTest, ASingleDomainIsUsedAsListedWithoutBenchmark) {
  guest_answer(a_, 0, 200, json::object());
  publish({{"domain", {a_.base() + "/"}}});
  auto reply = init_oss_config_command();
  ASSERT_TRUE(reply) << reply.error();
  // A lone domain keeps its trailing slash, unlike the winner of a benchmark, whose base is stored
  // without it.
  EXPECT_EQ((*reply)["bestApi"], a_.base() + "/");
  // Empty guest data gives false for flags, an empty list for suffixes and null for texts.
  EXPECT_EQ((*reply)["isEmailVerify"], false);
  EXPECT_EQ((*reply)["emailWhitelistSuffix"], nlohmann::ordered_json::array());
  EXPECT_TRUE((*reply)["appDescription"].is_null());
  EXPECT_TRUE((*reply)["version"].is_null());
  EXPECT_TRUE((*reply)["crispId"].is_null());
}

TEST_F(EndpointSelectionTest, EveryFailureOfTheSelectionAnswersOneText) {
  guest_answer(a_, 0, 503);
  guest_answer(b_, 0, 200, json::array());  // no V2bConfig in "data"
  struct Case {
    std::string name;
    json document;
  } cases[] = {
      {"single domain down", {{"domain", {a_.base()}}}},
      {"no domain answers", {{"domain", {a_.base(), b_.base()}}}},
      {"empty domain list cached", nullptr},
  };
  for (const auto& c : cases) {
    (void)clear_oss_cache_command();
    if (c.document.is_null()) {
      // Stores the configuration directly instead of downloading it. With the clock set to 10 s
      // after the epoch, the entry is 10 s old and still in use.
      ASSERT_TRUE(state::app_data_set("oss_config", R"({"domain":[]})"));
      ASSERT_TRUE(state::app_data_set("oss_cache_time", "1970-01-01T00:00:00+00:00"));
      env_.clock.set(SysTime(10s));
    } else {
      publish(c.document);
    }
    auto reply = init_oss_config_command();
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), "E_OSS_INIT") << c.name;
    // A failed selection must leave no endpoint behind for other callers to pick up.
    EXPECT_FALSE(get_api_endpoint()) << c.name;
  }
  (void)clear_oss_cache_command();
  // Last case: the storage link has no configuration to give, so the selection fails before there
  // is a domain to try.
  env_.use_links({storage_.url("/nothing-here")});
  EXPECT_EQ(init_oss_config_command().error(), "E_OSS_INIT");
}

TEST_F(EndpointSelectionTest, NoDomainAnsweringTheBenchmarkFallsBackToTheFirst) {
  guest_answer(a_, 0, 200, {{"is_invite_force", 1}});
  guest_answer(b_, 0, 500);
  // The benchmark wants the envelope; the fallback request also takes a bare record.
  a_.script({{"path", kGuest}, {"body", {{"is_invite_force", 1}}}});
  publish({{"domain", {a_.base(), b_.base()}}});
  auto reply = init_oss_config_command();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["bestApi"], a_.base());
  EXPECT_EQ((*reply)["isInviteForce"], true);
  // One request from the benchmark, which refuses the bare record, and one from the fallback,
  // which accepts it.
  EXPECT_EQ(guest_requests(a_), 2u);
}

TEST_F(EndpointSelectionTest, AReusedChoiceWithAnUnreachablePanelFailsTheGuestConfiguration) {
  guest_answer(a_, 0);
  publish({{"domain", {a_.base()}}});
  ASSERT_TRUE(init_oss_config_command());
  // The clock stands still, so the second run reuses the choice and fails only at the guest
  // request. That has its own error text, and the stored endpoint stays.
  guest_answer(a_, 0, 502);
  auto reply = init_oss_config_command();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "E_V2B_CONFIG");
  EXPECT_EQ(get_api_endpoint(), (ApiEndpoint{a_.base(), "api/v1"}));
}

// A storage link or panel domain that answers 300 MB, with its length or without: the start fails with its
// text, having read no more than the cap.
TEST_F(EndpointSelectionTest, ARemoteOrGuestConfigurationFarPastTheCapFailsTheStartInBoundedMemory) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with its length");
    (void)clear_oss_cache_command();
    // The 4 characters repeated 75,000,000 times make 300,000,000 bytes of valid base64, so the
    // size alone is what stands out.
    storage_.script({{"path", "/oss/huge"}, {"body", "QUFB"}, {"repeat", 75'000'000}, {"chunked", chunked}});
    env_.use_links({storage_.url("/oss/huge")});
    std::uint64_t start = test::reset_peak_memory();
    auto reply = init_oss_config_command();
    std::uint64_t peak = test::peak_memory();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "E_OSS_INIT");
    // min() keeps the unsigned difference from wrapping round when the peak lies below the start
    // value. The limit is far below the 300 MB on offer, so holding the whole body would fail.
    EXPECT_LT(peak - std::min(peak, start), 40'000'000u);

    // A domain chosen before whose guest configuration has grown past all measure.
    (void)clear_oss_cache_command();
    // A small answer comes first, so that the domain is chosen and stored; the huge one then meets
    // the reuse path.
    guest_answer(a_, 0);
    publish({{"domain", {a_.base()}}});
    ASSERT_TRUE(init_oss_config_command());
    // The head opens a JSON string that the repeated letter never closes, so the body stays one
    // unfinished value for as long as it is read.
    a_.script({{"path", kGuest}, {"head", R"({"data":{"app_description":")"}, {"body", "a"}, {"repeat", 300'000'000},
               {"chunked", chunked}});
    start = test::reset_peak_memory();
    reply = init_oss_config_command();
    peak = test::peak_memory();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "E_V2B_CONFIG");
    EXPECT_LT(peak - std::min(peak, start), 40'000'000u);
  }
}

}  // namespace
}  // namespace tv::api
