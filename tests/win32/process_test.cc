// Child supervision on Windows: argument vectors arrive intact, output comes line by line, the exit code is
// read, and a running child is terminated through the handle that owns it.
#include <gtest/gtest.h>

#include <mutex>

#include "utils/process.h"
#include "win_test_kit.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::child;

TEST(WinProcess, ArgumentsArriveAsGiven) {
  auto ran = run(child({"echo-args", "plain", "two words", "", "quote\"inside", "C:\\trailing\\", "\xC3\xA9t\xC3\xA9"}), 30s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success());
  EXPECT_EQ(ran->out, "[plain]\n[two words]\n[]\n[quote\"inside]\n[C:\\trailing\\]\n[\xC3\xA9t\xC3\xA9]");
}

TEST(WinProcess, OutputLinesAndExitCode) {
  auto ran = run(child({"lines"}), 30s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status.code, 7);
  EXPECT_FALSE(ran->status.signal);
  EXPECT_EQ(ran->out, "one\ntwo\nthree");  // CR LF ends a line too; the last line has no end
  EXPECT_EQ(ran->err, "on stderr");
}

TEST(WinProcess, EnvironmentAdditionsReachTheChild) {
  std::mutex mutex;
  std::vector<std::string> lines;
  SpawnOptions options;
  options.env = {{"TV_WIN_TEST_VALUE", "set by the parent"}};
  options.on_stdout = [&](std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  };
  auto spawned = spawn(child({"env", "TV_WIN_TEST_VALUE"}), std::move(options));
  ASSERT_TRUE(spawned) << spawned.error();
  EXPECT_TRUE(spawned->wait().success());
  spawned->finish_output(10s);
  EXPECT_EQ(lines, std::vector<std::string>{"set by the parent"});
}

TEST(WinProcess, KillEndsARunningChildAndCountsOnceEnded) {
  std::mutex mutex;
  std::vector<std::string> lines;
  SpawnOptions options;
  options.on_stdout = [&](std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  };
  auto spawned = spawn(child({"sleep"}), std::move(options));
  ASSERT_TRUE(spawned) << spawned.error();
  EXPECT_GT(spawned->pid(), 0);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return !lines.empty();
  }));
  EXPECT_FALSE(spawned->try_wait());
  EXPECT_FALSE(spawned->wait_for(50ms));
  ASSERT_TRUE(spawned->kill());
  const auto status = spawned->wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_TRUE(spawned->kill());  // already ended: counts as killed
  spawned->finish_output(10s);
}

TEST(WinProcess, DroppingAHandleEndsItsChild) {
  DWORD pid = 0;
  {
    auto spawned = spawn(child({"sleep"}));
    ASSERT_TRUE(spawned) << spawned.error();
    pid = static_cast<DWORD>(spawned->pid());
  }
  win32::Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  // Either the id is gone already, or the process it names has ended.
  if (process.valid()) {
    EXPECT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
  }
}

TEST(WinProcess, RunKillsAChildThatOutlivesItsLimitAndMissingProgramsFail) {
  auto ran = run(child({"sleep"}), 300ms);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "timed out");
  auto missing = spawn({"Z:\\no\\such\\program.exe"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tv
