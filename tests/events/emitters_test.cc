/*
 * Runs the traffic, status and notification emitters and checks the events they send, as a
 * RecordingApp collects them. The two stream fixtures pair an emitter on manual time with a
 * StandinCore: a test configures and starts the emitter, then calls cycle, which wakes the waiting
 * loop, lets it read the core's controller and blocks until the expected event is recorded.
 * Scripted connections set the totals, so speeds and counts can be worked out by hand. TrafficStop
 * runs on real time against a slow HTTP server, and the notification tests need neither a core nor
 * a clock.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "events/core_status.h"
#include "events/notification_emitter.h"
#include "events/recording_app.h"
#include "events/standin_core.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"
#include "support/http_test_server.h"

namespace tv::events {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Requests to this address are expected to fail, which is how the tests tell an old target from
// the core. Each call asks for a port anew, so two calls need not give the same address.
std::string dead_url() { return "http://127.0.0.1:" + std::to_string(tv::test::closed_loopback_port()); }

// The first entry carries the whole totals and the others carry 0, so the sums stay up and down
// for any count above 0. For example, connections(10, 20, 2) gives c0 with 10 and 20 and c1 with 0
// and 0: two active connections, 10 up, 20 down.
std::string connections(std::uint64_t up, std::uint64_t down, int count) {
  std::string text = "x-test-connections:\n";
  for (int i = 0; i < count; ++i) {
    text += "  - {id: c" + std::to_string(i) + ", upload: " + std::to_string(i == 0 ? up : 0) +
            ", download: " + std::to_string(i == 0 ? down : 0) +
            ", rule: MATCH, chains: [DIRECT], metadata: {network: tcp, type: HTTP, sourceIP: 127.0.0.1, "
            "destinationIP: 127.0.0.1, sourcePort: \"1\", destinationPort: \"2\"}}\n";
  }
  return text;
}

// Streams run on manual time: each cycle happens when the test moves time on by one interval.
class StreamTest : public ::testing::Test {
 protected:
  // Moves time one interval on once the loop waits, and waits for the `n`-th event of that name.
  void cycle(const std::string& event, std::size_t n) {
    // The loop has to be asleep before time moves; otherwise it could begin its wait at the later
    // time and sleep on, with no event for this interval.
    time.wait_for_sleepers(1);
    time.advance(1s);
    // The number n counts from the creation of the app, not from the last start, so tests that
    // restart an emitter carry on with 2, 3 and so on.
    ASSERT_TRUE(app->wait_for(event, n)) << "no " << event << " #" << n;
  }
  // One interval on for a cycle that should send nothing; a short real wait lets it finish.
  void quiet_cycle() {
    time.wait_for_sleepers(1);
    time.advance(1s);
    std::this_thread::sleep_for(150ms);
  }

  // These base members exist before the derived fixtures build their cores, which need env.root(),
  // and they outlive both the cores and the emitters that use the clock.
  tv::test::PrivateEnv env;
  ManualTime time;
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
};

class TrafficTest : public StreamTest {
 protected:
  test::StandinCore core{env.root() / "core", "mode: rule\n" + connections(1000, 3000, 1), "tok"};
  // With manual time for both arguments, speeds are divided by simulated seconds, so real delays
  // in a test do not change the expected numbers.
  TrafficEmitter emitter{time, time};
};

TEST_F(TrafficTest, SpeedsComeFromTwoSamplesOfTheTotals) {
  emitter.configure({core.base_url(), core.secret(), 1000});
  emitter.start(app);
  cycle(kTrafficUpdate, 1);
  auto first = app->events(kTrafficUpdate)[0].payload;
  EXPECT_EQ(first["upload_speed"], 0) << "the first sample has nothing to compare with";
  EXPECT_EQ(first["upload_total"], 1000);
  EXPECT_EQ(first["download_total"], 3000);

  // The loop is asleep until cycle moves time, so the new totals are in place before the second
  // sample. One second lies between the samples: (3000 - 1000) / 1 = 2000 up and (9000 - 3000) / 1
  // = 6000 down.
  ASSERT_TRUE(core.reload("mode: rule\n" + connections(3000, 9000, 1)));
  cycle(kTrafficUpdate, 2);
  auto second = app->events(kTrafficUpdate)[1].payload;
  EXPECT_EQ(second["upload_speed"], 2000);
  EXPECT_EQ(second["download_speed"], 6000);
  EXPECT_EQ(second["upload_total"], 3000);

  // The totals fall from 3000 and 9000 to 10, as counters do when a core begins afresh, so the
  // plain difference would be negative.
  ASSERT_TRUE(core.reload("mode: rule\n" + connections(10, 10, 1)));
  cycle(kTrafficUpdate, 3);
  EXPECT_EQ(app->events(kTrafficUpdate)[2].payload["upload_speed"], 0) << "lower totals give 0";
  emitter.stop();
}

TEST_F(TrafficTest, AFailingControllerSendsZerosAndTheStreamRecovers) {
  emitter.configure({core.base_url(), core.secret(), 1000});
  emitter.start(app);
  cycle(kTrafficUpdate, 1);
  // The loop keeps its interval when the controller is gone: the next cycle still sends an event,
  // with zeros in place of the totals.
  core.stop();
  cycle(kTrafficUpdate, 2);
  const auto zero = app->events(kTrafficUpdate)[1].payload;
  EXPECT_EQ(zero["upload_total"], 0);
  EXPECT_EQ(zero["download_speed"], 0);
  EXPECT_TRUE(zero["timestamp"].is_number_integer());
  emitter.stop();

  test::StandinCore again(env.root() / "core2", "mode: rule\n" + connections(1500, 3000, 1));
  // The emitter is stopped here, so the new address simply applies at the next start. The sample
  // from the first core is kept across stop, configure and start.
  emitter.configure({again.base_url(), std::nullopt, 1000});
  emitter.start(app);
  cycle(kTrafficUpdate, 3);
  const auto back = app->events(kTrafficUpdate)[2].payload;
  // The samples that count are 1000 at second 1 and 1500 at second 3, so the speed is (1500 -
  // 1000) / 2 = 250. Had the zeros of second 2 been kept as a sample, it would be 1500.
  EXPECT_EQ(back["upload_total"], 1500);
  EXPECT_EQ(back["upload_speed"], 250) << "against the sample before the failure, two seconds earlier";
  emitter.stop();
}

TEST_F(TrafficTest, StartingTwiceOrRestartingAtOnceLeavesOneLoop) {
  emitter.configure({core.base_url(), core.secret(), 1000});
  emitter.start(app);
  // A start while running must not add a loop, and the stop and start below must not leave the old
  // one alive. Two loops would send two events for each interval.
  emitter.start(app);
  EXPECT_TRUE(emitter.running());
  emitter.stop();
  emitter.start(app);
  cycle(kTrafficUpdate, 1);
  cycle(kTrafficUpdate, 2);
  cycle(kTrafficUpdate, 3);
  // cycle returns as soon as the third event is there, so a surplus event from a second loop needs
  // this moment to show up.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app->events(kTrafficUpdate).size(), 3u) << "one event per interval";
  emitter.stop();
  // A second stop on a stopped emitter has to be harmless.
  emitter.stop();
  EXPECT_FALSE(emitter.running());
}

TEST_F(TrafficTest, ConfigureTakesEffectAtTheNextStart) {
  emitter.configure({dead_url(), std::nullopt, 1000});
  emitter.start(app);
  // update only changes the stored settings. The running loop goes on with those it was started
  // with, so the next event still holds the zeros of a failed read.
  emitter.update(std::nullopt, core.base_url(), core.secret());
  EXPECT_TRUE(emitter.running());
  cycle(kTrafficUpdate, 1);
  EXPECT_EQ(app->events(kTrafficUpdate)[0].payload["upload_total"], 0) << "still the old address";
  emitter.stop();
  emitter.start(app);
  cycle(kTrafficUpdate, 2);
  EXPECT_EQ(app->events(kTrafficUpdate)[1].payload["upload_total"], 1000);
  emitter.stop();
}

TEST_F(TrafficTest, RetargetRestartsARunningStream) {
  emitter.configure({dead_url(), std::nullopt, 1000});
  emitter.start(app);
  // Unlike update, retarget ends the current run and starts one on the new settings. Time has not
  // moved yet, so the first event already comes from the core.
  emitter.retarget({core.base_url(), core.secret(), 1000});
  EXPECT_TRUE(emitter.running());
  cycle(kTrafficUpdate, 1);
  EXPECT_EQ(app->events(kTrafficUpdate)[0].payload["upload_total"], 1000);
  emitter.stop();
}

// A new core's controller: a running stream goes on there at once, at its own interval.
TEST_F(TrafficTest, HandOverKeepsTheIntervalAndMovesARunningStream) {
  emitter.configure({dead_url(), std::nullopt, 250});
  emitter.start(app);
  emitter.hand_over(core.base_url(), core.secret());
  EXPECT_EQ(emitter.settings(), (StreamSettings{core.base_url(), core.secret(), 250}));
  EXPECT_TRUE(emitter.running());
  // cycle moves time by a full second, four of these 250 ms intervals, so only the first event is
  // looked at and no number of events is checked.
  cycle(kTrafficUpdate, 1);
  EXPECT_EQ(app->events(kTrafficUpdate)[0].payload["upload_total"], 1000) << "the run follows the core";
  emitter.stop();
}

// Works on the settings alone; the emitter is never started and the address is never called. An
// argument of nullopt keeps the stored value, and a given one replaces it.
TEST_F(TrafficTest, UpdateKeepsWhatIsNotGiven) {
  emitter.configure({"http://a", std::string("s"), 1000});
  emitter.update(250, std::nullopt, std::nullopt);
  EXPECT_EQ(emitter.settings(), (StreamSettings{"http://a", std::string("s"), 250}));
  emitter.update(std::nullopt, std::nullopt, std::string(""));
  EXPECT_EQ(emitter.settings(), (StreamSettings{"http://a", std::string(""), 250}));
  // An interval of 0 is a given value too and is stored as it is.
  emitter.update(0, std::nullopt, std::nullopt);
  EXPECT_EQ(emitter.settings().interval_ms, 0u);
}

// A sample on request both returns the event and sends it through the app. When the read fails it
// returns an error and sends nothing, whereas the loop sends zeros.
TEST_F(TrafficTest, OneSampleOnRequestWorksWhileStopped) {
  emitter.configure({core.base_url(), core.secret(), 1000});
  auto event = emitter.sample_once(*app);
  ASSERT_TRUE(event.ok()) << event.error();
  EXPECT_EQ(event->upload_total, 1000u);
  ASSERT_EQ(app->events(kTrafficUpdate).size(), 1u);
  EXPECT_EQ(app->events(kTrafficUpdate)[0].payload, traffic_event_json(*event));
  // rfind with position 0 matches only at the start, so this pins the names and order of the
  // leading keys and leaves the rest of the text open.
  EXPECT_EQ(traffic_event_json(*event).dump().rfind(R"({"upload_speed":0,"download_speed":0,"upload_total":1000,)", 0),
            0u);

  emitter.configure({dead_url(), std::nullopt, 1000});
  auto failed = emitter.sample_once(*app);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Failed to get traffic data: ", 0), 0u);
  EXPECT_EQ(app->events(kTrafficUpdate).size(), 1u);
}

TEST(TrafficStop, StopDoesNotWaitForASilentController) {
  tv::test::HttpTestServer server;
  // The reply is held back for three seconds, so a stop that waited for the request to end would
  // go well past the one-second limit below.
  server.server().Get("/connections", [](const httplib::Request&, httplib::Response&) { std::this_thread::sleep_for(3s); });
  server.start();
  TrafficEmitter emitter;
  emitter.configure({server.url(), std::nullopt, 0});
  auto app = std::make_shared<test::RecordingApp>();
  emitter.start(app);
  std::this_thread::sleep_for(300ms);  // the first request is under way
  const auto started = std::chrono::steady_clock::now();
  emitter.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // The request given up by stop must not turn into an event with zeros.
  EXPECT_TRUE(app->events().empty());
  server.stop();
}

class StatusTest : public StreamTest {
 protected:
  void SetUp() override {
    // The last reported core state is shared by the whole process and outlives a test. Setting it
    // to false makes the first successful read a change, whatever test ran before.
    update_last_core_running([](bool& last) { last = false; });
  }
  test::StandinCore core{env.root() / "core", "mode: rule\n" + connections(10, 20, 2)};
  StatusEmitter emitter{time};
};

TEST_F(StatusTest, ReportsReachabilityAndConnectionCountOnlyWhenTheyChange) {
  emitter.configure({core.base_url(), std::nullopt, 1000});
  emitter.start(app);
  cycle(kConnectionChange, 1);
  // Read without a further wait, so this also requires that a cycle sends the core status before
  // the connection change that cycle waited for.
  auto status = app->events(kCoreStatusChange);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].payload["coreRunning"], true);
  EXPECT_EQ(status[0].payload["connected"], true);
  EXPECT_EQ(status[0].payload["currentNode"], nullptr);
  EXPECT_EQ(status[0].payload["mode"], "rule");
  EXPECT_EQ(app->events(kConnectionChange)[0].payload.dump(), R"({"active_count":2,"upload_total":10,"download_total":20})");

  // Reachability and the count of 2 are unchanged, so neither event may be sent again.
  quiet_cycle();
  quiet_cycle();
  EXPECT_EQ(app->events(kCoreStatusChange).size(), 1u);
  EXPECT_EQ(app->events(kConnectionChange).size(), 1u);

  core.stop();
  cycle(kCoreStatusChange, 2);
  EXPECT_EQ(app->events(kCoreStatusChange)[1].payload["coreRunning"], false);
  quiet_cycle();
  quiet_cycle();
  EXPECT_EQ(app->events(kCoreStatusChange).size(), 2u) << "one report however many cycles fail";
  EXPECT_EQ(emitter.last_active_count(), 2u) << "a failed read keeps the count";
  emitter.stop();
}

TEST_F(StatusTest, AnAnnouncedStartIsNotReportedAgain) {
  // The announcement also records the running state that the emitter compares with, so its first
  // successful read is no change. The connection count is still new and is reported.
  emit_core_status(*app, true);
  emitter.configure({core.base_url(), std::nullopt, 1000});
  emitter.start(app);
  cycle(kConnectionChange, 1);
  EXPECT_EQ(app->events(kCoreStatusChange).size(), 1u) << "only the announcement itself";
  emitter.stop();
  emitter.stop();
  emitter.start(app);
  emitter.start(app);
  // The second run reads two connections again, equal to the count remembered from the first run,
  // so it stays silent.
  quiet_cycle();
  EXPECT_EQ(app->events(kConnectionChange).size(), 1u) << "the count carries over between runs";
  emitter.stop();
}

TEST(NotificationEmitter, RelaysOnlyWhileStarted) {
  NotificationEmitter emitter;
  auto first = std::make_shared<test::RecordingApp>();
  auto second = std::make_shared<test::RecordingApp>();
  emitter.emit_log(log::Level::Info, "early");
  emitter.start(first);
  // While the emitter runs, a second start does not replace the app: the next message goes to
  // first. Only after a stop does start(second) take effect.
  emitter.start(second);
  emitter.emit_log(normalize_level("WARNING"), "careful");
  emitter.stop();
  emitter.emit_log(log::Level::Info, "late");
  emitter.start(second);
  emitter.emit_log(log::Level::Error, "");
  emitter.stop();

  ASSERT_EQ(first->events().size(), 1u);
  const auto payload = first->events()[0].payload;
  EXPECT_EQ(payload["level"], "warn");
  EXPECT_EQ(payload["message"], "careful");
  EXPECT_TRUE(payload["timestamp"].is_number_integer());
  ASSERT_EQ(second->events(kLogMessage).size(), 1u);
  EXPECT_EQ(second->events()[0].payload["message"], "");
}

TEST(NotificationEmitter, LevelsNormalise) {
  // Case is ignored, warning counts as warn, and a word outside the four known levels becomes
  // info, even trace and fatal.
  const std::pair<const char*, const char*> cases[] = {
      {"debug", "debug"}, {"INFO", "info"},   {"Warn", "warn"}, {"WARNING", "warn"},
      {"Error", "error"}, {"Trace", "info"},  {"fatal", "info"}, {"", "info"},
  };
  for (const auto& [given, word] : cases) EXPECT_EQ(level_word(normalize_level(given)), word) << given;
  EXPECT_EQ(log_message_json(log::Level::Warn, "m", 5).dump(), R"({"level":"warn","message":"m","timestamp":5})");
}

}  // namespace
}  // namespace tv::events
