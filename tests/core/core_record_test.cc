/*
 * Checks the stored record that lets a later client find and stop a core left by one that is gone.
 * Plain sleep processes play the core and the client, so either can be ended at a chosen moment. A
 * record ties a process id to an identity with a start time, and stop_left_core must compare both
 * before it kills. The last test follows the record through a real start and stop.
 */
#include "core/core_record.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/core_fixture.h"
#include "core/core_lifecycle.h"
#include "state/app_data.h"
#include "utils/process.h"

namespace tv::core {
namespace {

using namespace std::chrono_literals;

class CoreRecord : public test_support::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Done before and after each test, so that a record left by one does not decide the result of
    // another.
    forget_core_process(-1);
  }
  void TearDown() override {
    forget_core_process(-1);
    CoreTest::TearDown();
  }
  // Records `core` as started by the client `client`.
  static void record(Child& core, Child& client) {
    // The identities are dereferenced unchecked, so both processes must still be alive when this
    // is called.
    CoreProcessRecord r{core.pid(), *platform::process_identity(core.pid()), client.pid(),
                        *platform::process_identity(client.pid())};
    ASSERT_TRUE(state::app_data_set(kCoreProcessKey, write_core_record(r)).ok());
  }
};

TEST(CoreRecordText, ReadsBackWhatItWritesAndRefusesAnythingElse) {
  CoreProcessRecord r{42, {1234, "/opt/t/mihomo"}, 41, {1200, "/opt/t/Tessavorn"}};
  auto back = read_core_record(write_core_record(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pid, 42);
  EXPECT_EQ(back->core, r.core);
  EXPECT_EQ(back->client_pid, 41);
  EXPECT_EQ(back->client, r.client);
  // The third from last has the right key but a string for the number, so the type is checked as
  // well as the name.
  for (const char* bad : {"", "[]", "{}", R"({"pid":"42"})", "not json"}) EXPECT_FALSE(read_core_record(bad)) << bad;
}

TEST_F(CoreRecord, ACoreOfAGoneClientIsStoppedAndOneOfALivingClientIsLeft) {
  auto core = spawn({"sleep", "30"});
  auto client = spawn({"sleep", "30"});
  ASSERT_TRUE(core.ok() && client.ok());
  record(*core, *client);
  EXPECT_EQ(stop_left_core(), LeftCore::InUse);
  // An empty result means that the process has not ended. The record must stay too, since its
  // client still uses the core.
  EXPECT_FALSE(core->try_wait().has_value());
  EXPECT_TRUE(state::app_data_get(kCoreProcessKey).has_value());

  (void)client->kill();
  // Until it is reaped, the killed client remains as a zombie under its id. Waiting here makes it
  // really gone before the next check.
  client->wait();
  EXPECT_EQ(stop_left_core(), LeftCore::Stopped);
  // The signal shows that the process was killed and did not just reach the end of its 30 seconds.
  EXPECT_EQ(core->wait_for(2s)->signal, SIGKILL);
  EXPECT_FALSE(state::app_data_get(kCoreProcessKey).has_value());
  EXPECT_EQ(stop_left_core(), LeftCore::None);
}

// A recorded id now used by another program (or a process started later) is never killed.
TEST_F(CoreRecord, AnIdThatNowNamesAnotherProcessIsLeftAlone) {
  auto stranger = spawn({"sleep", "30"});
  auto client = spawn({"sleep", "30"});
  ASSERT_TRUE(stranger.ok() && client.ok());
  CoreProcessRecord r{stranger->pid(), *platform::process_identity(stranger->pid()), client->pid(),
                      *platform::process_identity(client->pid())};
  // The same id with a start time one off looks like an id that was given out again. The client is
  // ended below, so this difference alone protects the stranger.
  r.core.start_time -= 1;
  (void)client->kill();
  client->wait();
  ASSERT_TRUE(state::app_data_set(kCoreProcessKey, write_core_record(r)).ok());
  EXPECT_EQ(stop_left_core(), LeftCore::None);
  EXPECT_FALSE(stranger->try_wait().has_value());
  EXPECT_FALSE(state::app_data_get(kCoreProcessKey).has_value());  // a stale record goes
}

// The child started by the client is recorded while it runs and forgotten when it is stopped.
TEST_F(CoreRecord, TheClientsOwnCoreIsRecordedUntilItStops) {
  write("runtime.yaml", test_support::subscription(test::closed_loopback_port()));
  auto& manager = core_manager();
  manager.set_api("http://127.0.0.1:1", std::nullopt);
  ASSERT_TRUE(start_core(state, hooks).ok());
  auto pid = manager.child_pid();
  ASSERT_TRUE(pid.has_value());
  auto text = state::app_data_get(kCoreProcessKey);
  ASSERT_TRUE(text.has_value());
  auto r = read_core_record(*text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pid, *pid);
  // The test process itself plays the client here.
  EXPECT_EQ(r->client_pid, ::getpid());
  // Read afresh while the child still runs, as its identity cannot be looked up after the stop.
  EXPECT_EQ(platform::process_identity(*pid), r->core);
  stop_core(state, hooks);
  EXPECT_FALSE(state::app_data_get(kCoreProcessKey).has_value());
}

}  // namespace
}  // namespace tv::core
