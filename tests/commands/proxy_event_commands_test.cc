/*
 * Exercises the commands that start, stop and configure the event streams, plus the ones that
 * relay log messages or read application state. The traffic and status emitters are process-wide
 * objects, so settings made through a command are checked on the emitter itself. Sent events are
 * read from the recording application handle that is passed with the calls. Because the emitters
 * outlive a test, the fixture stops the streams and clears their settings after it.
 */
#include "commands/event_commands.h"

#include <limits>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "events/recording_app.h"
#include "events/standin_core.h"
#include "events/status_emitter.h"
#include "events/traffic_emitter.h"

namespace tv::commands {
namespace {

using Json = app::ReplyJson;

class EventCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_event_commands(dispatcher); }
  // Streams are stopped before their settings are reset, so none is still running on a test's
  // settings when the next test begins.
  void TearDown() override {
    (void)call("stop_all_events");
    events::traffic_emitter().configure({});
    events::status_emitter().configure({});
  }
  app::Reply call(const std::string& name, Json args = Json::object()) {
    return dispatcher.call_sync(name, std::move(args), env.app);
  }

  events::test::AppEnv env;
  app::AppState state;
  app::Dispatcher dispatcher{state};
};

// Starting a running stream and stopping a stopped one both answer null, so callers need not ask
// for the state first. Stopping the status stream alone must leave stop_all_events working for the
// rest.
TEST_F(EventCommandsTest, StreamsStartStopAndReportTheirState) {
  EXPECT_EQ(*call("get_traffic_events_status"), false);
  EXPECT_EQ(*call("start_all_events"), nullptr);
  EXPECT_EQ(*call("start_traffic_events"), nullptr);
  EXPECT_EQ(*call("get_traffic_events_status"), true);
  EXPECT_EQ(*call("get_status_events_status"), true);
  EXPECT_EQ(*call("stop_status_events"), nullptr);
  EXPECT_EQ(*call("stop_status_events"), nullptr);
  EXPECT_EQ(*call("get_status_events_status"), false);
  EXPECT_EQ(*call("stop_all_events"), nullptr);
  EXPECT_EQ(*call("get_traffic_events_status"), false);
}

TEST_F(EventCommandsTest, ConfigureFillsAbsentValuesDifferentlyPerStream) {
  ASSERT_TRUE(call("configure_traffic_events", {{"apiBaseUrl", "http://a"}, {"apiSecret", "s"}}).ok());
  // Only the interval is given, and address and secret survive from the call before: traffic keeps
  // what is absent.
  ASSERT_TRUE(call("configure_traffic_events", {{"intervalMs", 250}}).ok());
  EXPECT_EQ(events::traffic_emitter().settings(), (events::StreamSettings{"http://a", std::string("s"), 250}));

  ASSERT_TRUE(call("configure_status_events", {{"intervalMs", 250}, {"apiSecret", "s"}}).ok());
  // The status stream does the opposite: a call without arguments drops the 250 and the secret and
  // leaves default settings.
  ASSERT_TRUE(call("configure_status_events").ok());
  EXPECT_EQ(events::status_emitter().settings(), (events::StreamSettings{}));

  auto bad = call("configure_traffic_events", {{"intervalMs", -5}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("invalid args `intervalMs` for command `configure_traffic_events`", 0), 0u);
}

// A day is 86400000 ms, so 86400001 is cut to 86400000 while 0 stays 0. The value 1 << 63 is one
// above the largest signed 64-bit number and would turn negative if it were read as signed.
TEST_F(EventCommandsTest, IntervalsOfAnySizeAreBoundedToADay) {
  const std::uint64_t day = 24ull * 60 * 60 * 1000;
  struct Case {
    std::uint64_t given;
    std::uint64_t kept;
  };
  for (const Case& c : {Case{0, 0}, Case{day, day}, Case{day + 1, day}, Case{std::uint64_t{1} << 63, day},
                        Case{std::numeric_limits<std::uint64_t>::max(), day}}) {
    ASSERT_TRUE(call("configure_traffic_events", {{"intervalMs", c.given}}).ok());
    ASSERT_TRUE(call("configure_status_events", {{"intervalMs", c.given}}).ok());
    EXPECT_EQ(events::traffic_emitter().settings().interval_ms, c.kept) << c.given;
    EXPECT_EQ(events::status_emitter().settings().interval_ms, c.kept) << c.given;
  }
  // Streams started on the longest interval wait quietly and stop at once.
  EXPECT_EQ(*call("start_all_events"), nullptr);
  EXPECT_EQ(*call("stop_all_events"), nullptr);
  EXPECT_EQ(*call("get_traffic_events_status"), false);
  EXPECT_EQ(*call("get_status_events_status"), false);
}

TEST_F(EventCommandsTest, EmitTrafficOnceRepliesWithTheEventItSent) {
  events::test::StandinCore core(env.root() / "core", events::test::kSampleConfig);
  ASSERT_TRUE(call("configure_traffic_events", {{"apiBaseUrl", core.base_url()}}).ok());
  auto reply = call("emit_traffic_once");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["upload_total"], 105);
  // Fatal, because the next line indexes the first event.
  ASSERT_EQ(env.app->events("traffic-update").size(), 1u);
  EXPECT_EQ(env.app->events("traffic-update")[0].payload.dump(), reply->dump());
}

// Messages sent before the stream starts and after it stops are accepted but not relayed, so of
// three successful calls one event remains.
TEST_F(EventCommandsTest, LogRelayNeedsTheNotificationStream) {
  ASSERT_TRUE(call("emit_log", {{"level", "info"}, {"message", "before"}}).ok());
  ASSERT_TRUE(call("start_notification_events").ok());
  ASSERT_TRUE(call("emit_log", {{"level", "WARNING"}, {"message", "now"}}).ok());
  ASSERT_TRUE(call("stop_notification_events").ok());
  ASSERT_TRUE(call("emit_log", {{"level", "info"}, {"message", "after"}}).ok());
  const auto sent = env.app->events("log-message");
  ASSERT_EQ(sent.size(), 1u);
  // The relay normalises the level: "WARNING" goes out as "warn".
  EXPECT_EQ(sent[0].payload["level"], "warn");
  EXPECT_EQ(sent[0].payload["message"], "now");

  EXPECT_EQ(*call("log_frontend_message", {{"level", "Error"}, {"message", "from the page"}}), nullptr);
  // Level and message are both required: one call lacks the message, the other the level.
  EXPECT_FALSE(call("emit_log", {{"level", "info"}}).ok());
  EXPECT_FALSE(call("log_frontend_message", {{"message", "m"}}).ok());
}

TEST_F(EventCommandsTest, StateReadersAnswerFromTheAppState) {
  EXPECT_EQ(*call("get_traffic_stats"),
            (Json{{"upload", 0}, {"download", 0}, {"upload_speed", 0}, {"download_speed", 0}}));
  EXPECT_EQ(*call("get_connection_status"), false);
  // Changed directly on the shared state, which shows the command reads it at call time instead of
  // keeping an earlier answer.
  state.connected.set(true);
  EXPECT_EQ(*call("get_connection_status"), true);
  EXPECT_EQ((*call("get_event_names"))["trafficUpdate"], "traffic-update");
}

}  // namespace
}  // namespace tv::commands
