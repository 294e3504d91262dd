/*
 * Runs a Dispatcher against an AppState and a do-nothing app handle, and checks which thread
 * answers, what text failures carry and that an answer comes once. A test registers handlers by
 * name, then sends a command through the fixture's call(), which waits for the answer, or directly
 * through dispatch() or call_sync(). Handlers may refer to locals of the test, so a test has to
 * collect its answers before it returns.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_state.h"

namespace tv::app {
namespace {

// Stands in where dispatch() wants a handle; the tests only check that handlers receive this same
// object.
class NullHandle final : public AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return false; }
  void request_exit(int) override {}
};

// A gate that handlers wait on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Wakes every waiter, as several handlers can be held at once. The gate stays open afterwards,
    // since nothing sets open_ back.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and also a handler that arrives after open(), which
    // passes without sleeping.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the one answer.
  Reply call(std::string_view name, Json args = Json::object()) {
    std::promise<Reply> promise;
    auto future = promise.get_future();
    // Counted before the promise is set, so the count already includes the first answer when
    // future.get() returns.
    std::atomic<int> answers{0};
    const bool taken = dispatcher.dispatch(name, std::move(args), handle, [&](Reply r) {
      ++answers;
      promise.set_value(std::move(r));
    });
    // A declined command gets no answer, so waiting on the future would block for good. The error
    // text is made here instead.
    if (!taken) return fail(Dispatcher::not_found_text(name));
    Reply reply = future.get();
    // The count is read after drain() rather than right after the first answer, to give a second
    // answer the chance to show.
    dispatcher.drain();
    EXPECT_EQ(answers.load(), 1);
    return reply;
  }

  // The order of these members matters: the dispatcher is built from state, so state comes first,
  // and as members are destroyed in reverse, the dispatcher goes before the handle and the state.
  AppState state;
  std::shared_ptr<AppHandle> handle = std::make_shared<NullHandle>();
  Dispatcher dispatcher{state};
};

// These two commands are there without any add() in the test. The callback can write plain locals,
// with no promise, because it runs inside dispatch() on this thread.
TEST_F(DispatcherTest, InlineAnswersComeOnTheCallingThread) {
  struct Case {
    const char* name;
    ReplyJson value;
  };
  const Case cases[] = {
      {"get_version", "1.0.0"},
      {"get_event_names", ReplyJson::parse(R"({"connectionChange":"connection-change","coreStatusChange":"core-status-change",
          "errorOccurred":"error-occurred","logMessage":"log-message","trafficUpdate":"traffic-update"})")},
  };
  for (const auto& c : cases) {
    std::thread::id answered_on;
    std::optional<Reply> reply;
    ASSERT_TRUE(dispatcher.dispatch(c.name, Json::object(), handle, [&](Reply r) {
      answered_on = std::this_thread::get_id();
      reply = std::move(r);
    }));
    ASSERT_TRUE(reply.has_value()) << c.name;  // answered before dispatch returned
    EXPECT_EQ(answered_on, std::this_thread::get_id());
    ASSERT_TRUE(reply->ok());
    EXPECT_EQ(reply->value(), c.value);
  }
  // Serialised with its keys in ascending order.
  EXPECT_EQ(dispatcher.call_sync("get_event_names", Json::object(), handle).value().dump(),
            R"({"connectionChange":"connection-change","coreStatusChange":"core-status-change",)"
            R"("errorOccurred":"error-occurred","logMessage":"log-message","trafficUpdate":"traffic-update"})");
}

// Names have to match exactly: the list varies case, adds spaces, and goes one character over and
// under the registered get_settings. A declined name returns false and leaves the callback
// uncalled.
TEST_F(DispatcherTest, UnknownNamesAreDeclined) {
  dispatcher.add("get_settings", [](Call&) -> Reply { return Json("x"); });
  for (const char* name : {"Get_Version", "get_version ", " get_version", "start_vpn", "get_settings_", "get_setting", ""}) {
    bool answered = false;
    EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), handle, [&](Reply) { answered = true; })) << name;
    EXPECT_FALSE(answered);
    EXPECT_FALSE(dispatcher.has(name));
  }
  EXPECT_EQ(Dispatcher::not_found_text("Get_Version"), "Command Get_Version not found");
  EXPECT_EQ(call("start_vpn").error(), "Command start_vpn not found");
}

TEST_F(DispatcherTest, HandlersRunOnThePoolWithStateAndHandle) {
  // Written on a pool thread and read here without a lock: the promise and future inside call()
  // order the write before the read.
  std::thread::id ran_on;
  dispatcher.add("probe", [&](Call& call) -> Reply {
    ran_on = std::this_thread::get_id();
    EXPECT_EQ(&call.state, &state);
    EXPECT_EQ(call.app, handle);
    EXPECT_EQ(call.args.command(), "probe");
    return Json{{"connected", call.state.connected.get()}};
  });
  const Reply reply = call("probe");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), ReplyJson({{"connected", false}}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// The counterpart of the pool test above: add_on_caller() keeps the handler on the thread that
// calls dispatch(), so the reply is there as soon as it returns.
TEST_F(DispatcherTest, HandlersAddedOnTheCallerAnswerBeforeDispatchReturns) {
  dispatcher.add_on_caller("paths", [&](Call& call) -> Reply {
    EXPECT_EQ(call.app, handle);
    if (call.args.command() != "paths") return fail(std::string("wrong name"));
    return Json{{"dir", "/x"}};
  });
  std::thread::id answered_on;
  std::optional<Reply> reply;
  ASSERT_TRUE(dispatcher.dispatch("paths", Json::object(), handle, [&](Reply r) {
    answered_on = std::this_thread::get_id();
    reply = std::move(r);
  }));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(reply->value(), ReplyJson({{"dir", "/x"}}));
  EXPECT_TRUE(dispatcher.has("paths"));
  EXPECT_EQ(dispatcher.call_sync("paths", Json::object(), handle).value(), ReplyJson({{"dir", "/x"}}));
}

// Each handler reads its arguments before it raises the count, so a count of zero shows that a bad
// argument ended the handler at that read. The cases cover a missing key, null in place of the
// argument object, a wrong type, and 70000, which is over the 65535 that fits a uint16_t.
TEST_F(DispatcherTest, ArgumentFailuresAnswerBeforeTheHandlerWorks) {
  std::atomic<int> worked{0};
  dispatcher.add("save_settings", [&](Call& call) -> Reply {
    auto settings = call.args.required<Json>("settings");
    ++worked;
    return settings;
  });
  dispatcher.add("test_delay", [&](Call& call) -> Reply {
    auto port = call.args.required<std::uint16_t>("port");
    auto timeout = call.args.optional<std::uint32_t>("timeoutMs");
    ++worked;
    return Json{{"port", port}, {"timeout", timeout.value_or(5000)}};
  });
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"save_settings", Json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", Json(), "invalid args `settings` for command `save_settings`: command save_settings missing "
                                "required key settings"},
      {"test_delay", {{"port", "7890"}},
       "invalid args `port` for command `test_delay`: invalid type: string \"7890\", expected u16"},
      {"test_delay", {{"port", 70000}}, "invalid args `port` for command `test_delay`: invalid value: integer `70000`, "
                                        "expected u16"},
      {"test_delay", {{"port", 7890}, {"timeoutMs", true}},
       "invalid args `timeoutMs` for command `test_delay`: invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.args.dump();
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(worked.load(), 0);

  // An optional argument that is absent and one that is null both fall back to 5000, while 10 is
  // passed through. These three calls are the only ones that raise the count, hence 3 below.
  EXPECT_EQ(call("test_delay", {{"port", 7890}}).value(), ReplyJson({{"port", 7890}, {"timeout", 5000}}));
  EXPECT_EQ(call("test_delay", {{"port", 7890}, {"timeoutMs", nullptr}}).value(),
            ReplyJson({{"port", 7890}, {"timeout", 5000}}));
  EXPECT_EQ(call("test_delay", {{"port", 7890}, {"timeoutMs", 10}}).value(),
            ReplyJson({{"port", 7890}, {"timeout", 10}}));
  EXPECT_EQ(worked.load(), 3);
}

// An exception's what() text becomes the error, just like the text given to fail(). call() also
// checks that neither path answers twice.
TEST_F(DispatcherTest, FailuresAndThrowsAreAnsweredOnce) {
  dispatcher.add("fails", [](Call&) -> Reply { return fail("no luck"); });
  dispatcher.add("throws", [](Call&) -> Reply { throw std::runtime_error("broken"); });
  EXPECT_EQ(call("fails").error(), "no luck");
  EXPECT_EQ(call("throws").error(), "broken");
}

TEST_F(DispatcherTest, ABlockedHandlerDoesNotHoldUpOthers) {
  Gate gate;
  std::atomic<int> blocked{0};
  dispatcher.add("slow", [&](Call&) -> Reply {
    ++blocked;
    gate.wait();
    return Json("slow");
  });
  dispatcher.add("fast", [](Call&) -> Reply { return Json("fast"); });

  std::vector<std::future<Reply>> slow;
  std::vector<std::shared_ptr<std::promise<Reply>>> promises;
  for (int i = 0; i < 8; ++i) {
    // The callback holds its own share of the promise, as it runs long after this round of the
    // loop has ended.
    auto p = std::make_shared<std::promise<Reply>>();
    slow.push_back(p->get_future());
    ASSERT_TRUE(dispatcher.dispatch("slow", Json::object(), handle, [p](Reply r) { p->set_value(std::move(r)); }));
  }
  std::promise<Reply> fast;
  auto fast_reply = fast.get_future();
  ASSERT_TRUE(dispatcher.dispatch("fast", Json::object(), handle, [&](Reply r) { fast.set_value(std::move(r)); }));
  // The gate is still closed here, so a pool that stopped at eight threads could leave this
  // command queued until the wait runs out.
  ASSERT_EQ(fast_reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);  // eight handlers still wait
  EXPECT_EQ(fast_reply.get().value(), "fast");
  // Has to come before the loop below, whose get() calls would otherwise wait on handlers that
  // cannot finish.
  gate.open();
  for (auto& f : slow) EXPECT_EQ(f.get().value(), "slow");
  EXPECT_EQ(blocked.load(), 8);
}

// call_sync() returns the reply directly, for added and built-in commands alike. An unknown name,
// here one that differs only in case, comes back as an error reply instead of dispatch()'s false.
TEST_F(DispatcherTest, CallSyncRunsTheSameTable) {
  dispatcher.add("echo", [](Call& call) -> Reply { return Json(call.args.required<std::string>("text")); });
  EXPECT_EQ(dispatcher.call_sync("echo", {{"text", "hi"}}, handle).value(), "hi");
  EXPECT_EQ(dispatcher.call_sync("get_version", Json::object(), handle).value(), "1.0.0");
  EXPECT_EQ(dispatcher.call_sync("Echo", Json::object(), handle).error(), "Command Echo not found");
  EXPECT_TRUE(dispatcher.has("echo"));
  EXPECT_TRUE(dispatcher.has("get_event_names"));
}

// EXPECT_DEATH runs its statement in a child process, so this process lives on and its dispatcher
// still holds a single "x" for the second check. That one shows that a built-in name counts as
// taken too.
TEST(DispatcherDeathTest, RegisteringANameTwiceAborts) {
  AppState state;
  Dispatcher dispatcher(state);
  dispatcher.add("x", [](Call&) -> Reply { return Json(); });
  EXPECT_DEATH(dispatcher.add("x", [](Call&) -> Reply { return Json(); }), "registered twice");
  EXPECT_DEATH(dispatcher.add("get_version", [](Call&) -> Reply { return Json(); }), "registered twice");
}

}  // namespace
}  // namespace tv::app
