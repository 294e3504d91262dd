#include "platform/process_identity.h"

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utils/process.h"

namespace tv::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessIdentity, NamesARunningProcessAndNothingElse) {
  auto self = process_identity(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_GT(self->start_time, 0u);
  EXPECT_EQ(self->exe, std::filesystem::canonical("/proc/self/exe").string());

  auto child = spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  auto other = process_identity(child->pid());
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *self);
  EXPECT_EQ(process_identity(child->pid()), other);  // stable while it runs
  (void)child->kill();
  child->wait();
  EXPECT_FALSE(process_identity(child->pid()).has_value());
  EXPECT_FALSE(process_identity(0).has_value());
  EXPECT_FALSE(process_identity(-1).has_value());
}

// Only the very process that was recorded is killed: the same id with another start time or program is not.
TEST(ProcessIdentity, KillsOnlyTheRecordedProcess) {
  auto child = spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  const auto identity = *process_identity(child->pid());
  auto later = identity;
  later.start_time += 1;
  auto other_program = identity;
  other_program.exe = "/usr/bin/other";
  for (const auto& wrong : {later, other_program}) {
    auto killed = kill_if_same(child->pid(), wrong, 1s);
    ASSERT_TRUE(killed.ok());
    EXPECT_FALSE(*killed);
    EXPECT_FALSE(child->try_wait().has_value());
  }
  auto killed = kill_if_same(child->pid(), identity, 2s);
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_TRUE(*killed);
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_FALSE(*kill_if_same(child->pid(), identity, 1s));  // gone: nothing to kill
}

// The watch tells an end at once, before the process is reaped, and a running process is not ending.
TEST(ProcessIdentity, AnExitWatchSeesTheEndBeforeTheProcessIsReaped) {
  auto child = spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  const ExitWatch watch(child->pid());
  ASSERT_TRUE(watch.watching());
  EXPECT_FALSE(watch.ending());
  EXPECT_FALSE(watch.ended_within(0ms));
  ::kill(child->pid(), SIGKILL);
  EXPECT_TRUE(watch.ended_within(10s));
  EXPECT_TRUE(watch.ending());
  EXPECT_FALSE(process_running(child->pid()));  // a zombie does not run
  child->wait();
  EXPECT_TRUE(watch.ending());
  EXPECT_TRUE(ExitWatch(-1).ending());
}

}  // namespace
}  // namespace tv::platform
