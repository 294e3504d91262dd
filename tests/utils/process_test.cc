/*
 * Starts real child processes and checks their output, exit status, signals and clean-up. run does
 * the whole job in one call with a time limit, while spawn returns a Child that the test waits
 * for, signals or drops. Output arrives line by line through callbacks, so tests that compare it
 * call wait first and finish_output next, before they look at what was collected. Several tests
 * repeat with die_with_parent on and off, because the two settings start the child in different
 * ways but must behave alike.
 */
#include "utils/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;

// The last newline is removed from the collected output while inner ones stay: "a\nb\n" comes back
// as "a\nb". A nonzero exit such as 3 is still a successful run, and the caller finds the code in
// the status.
TEST(Process, RunCollectsOutputAndExitCode) {
  struct Case {
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    std::optional<int> code;
  } cases[] = {
      {{"echo", "hello"}, "hello", "", 0},
      {{"sh", "-c", "printf 'a\\nb\\n'; printf 'warn' >&2; exit 3"}, "a\nb", "warn", 3},
      {{"printf", "no newline"}, "no newline", "", 0},
      // Arguments reach the program as they are: nothing is interpreted by a shell.
      {{"printf", "%s|%s", "a b;$(id)", "*"}, "a b;$(id)|*", "", 0},
  };
  for (const auto& c : cases) {
    auto r = run(c.argv, 5s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->status.code, c.code);
    EXPECT_FALSE(r->status.signal.has_value());
  }
}

// Both ways of starting (posix_spawn, and the fork that ties the child's life to ours) set up the child alike.
TEST(Process, SpawnAppliesEnvironmentAndWorkingFolder) {
  // Links are resolved first because the folder is later compared with what pwd prints in the
  // child.
  auto tmp = std::filesystem::canonical(std::filesystem::temp_directory_path());
  for (bool tied : {false, true}) {
    std::vector<std::string> lines, errors;
    // Guards both lists, since output callbacks may run on other threads than the test's own.
    std::mutex m;
    SpawnOptions options;
    options.cwd = tmp;
    options.env = {{"TV_PROBE", "value with spaces"}, {"HOME", "/nowhere"}};
    options.die_with_parent = tied;
    options.on_stdout = [&](std::string line) {
      std::lock_guard lock(m);
      lines.push_back(std::move(line));
    };
    options.on_stderr = [&](std::string line) {
      std::lock_guard lock(m);
      errors.push_back(std::move(line));
    };
    // The read command fails at once when standard input has nothing to give, which produces the
    // line on standard error. If input stayed open, the child would wait there instead of exiting
    // with 4.
    auto child = spawn({"sh", "-c", "echo \"$TV_PROBE\"; echo \"$HOME\"; pwd; read x || echo no-input >&2; exit 4"},
                       std::move(options));
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(child->wait().code, 4);
    child->finish_output(2s);
    EXPECT_EQ(lines, (std::vector<std::string>{"value with spaces", "/nowhere", tmp.string()})) << tied;
    EXPECT_EQ(errors, std::vector<std::string>{"no-input"}) << tied;
  }
}

TEST(Process, MissingProgramFailsWithTheSystemText) {
  for (bool tied : {false, true}) {
    SpawnOptions options;
    options.die_with_parent = tied;
    // The options are passed without std::move because they are used again below with a different
    // folder.
    auto child = spawn({"/nonexistent/tv-no-such-program"}, options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
    options.cwd = "/nonexistent/folder";
    // The program exists here and the folder does not, yet the text is the same, since the system
    // reports both as a missing path.
    EXPECT_EQ(spawn({"true"}, options).error(), "No such file or directory (os error 2)") << tied;
    // Fresh options are needed: the ones above still hold the missing folder, which would give the
    // same error and hide the result of the name lookup.
    SpawnOptions looked_up;
    looked_up.die_with_parent = tied;
    EXPECT_EQ(spawn({"tv-no-such-program-in-path"}, looked_up).error(), "No such file or directory (os error 2)");
  }
  EXPECT_FALSE(spawn({}).ok());
}

// The kernel's parent-death signal follows the thread that forked: a child tied to us must outlive the
// worker thread that asked for it.
TEST(Process, AChildTiedToTheProcessOutlivesTheThreadThatStartedIt) {
  // The handle lives outside the thread's function, because destroying it there would kill the
  // child and defeat the test.
  std::optional<Child> child;
  std::thread([&] {
    SpawnOptions options;
    options.die_with_parent = true;
    auto started = spawn({"sleep", "30"}, std::move(options));
    if (started) child.emplace(std::move(started).value());
  }).join();
  ASSERT_TRUE(child.has_value());
  // The thread has already been joined, so a death signal tied to it would end the child well
  // within these 300 ms. An empty result means the child is still running.
  EXPECT_FALSE(child->wait_for(300ms).has_value()) << "the child ended with the thread that started it";
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait().signal, SIGKILL);
}

// A child ended by a signal reports that signal and no exit code. Both waits before it must come
// back empty: try_wait looks once without blocking, and wait_for gives up after 50 ms while the
// child sleeps on.
TEST(Process, WaitForTimesOutThenSignalsEndTheChild) {
  struct Case {
    bool use_kill;
    int signal;
  } cases[] = {{true, SIGKILL}, {false, SIGTERM}};
  for (const auto& c : cases) {
    auto child = spawn({"sleep", "30"});
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child->try_wait().has_value());
    EXPECT_FALSE(child->wait_for(50ms).has_value());
    if (c.use_kill) {
      EXPECT_TRUE(child->kill());
    } else {
      child->terminate();
    }
    auto status = child->wait_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, c.signal);
    EXPECT_FALSE(status->code.has_value());
  }
}

TEST(Process, AKillThatCannotBeSentFailsWithTheSystemsText) {
  auto child = spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  // Makes the sending of signals fail with the given error number until it is set back to 0. The
  // reset comes before the checks, so an ASSERT that returns early cannot leave it switched on for
  // later tests.
  fail_child_signals_for_tests(EPERM);
  auto refused = child->kill();
  fail_child_signals_for_tests(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Operation not permitted (os error 1)");
  // A refused kill must leave the child running and the handle usable, so the second attempt can
  // succeed.
  EXPECT_FALSE(child->try_wait().has_value());
  EXPECT_TRUE(child->kill());
  ASSERT_TRUE(child->wait_for(5s).has_value());
  EXPECT_TRUE(child->kill()) << "a child that has ended counts as killed";
}

TEST(Process, SignalsAfterReapingAreIgnored) {
  auto child = spawn({"true"});
  ASSERT_TRUE(child.ok());
  auto status = child->wait();
  EXPECT_TRUE(status.success());
  EXPECT_TRUE(child->kill());  // the id may already belong to another process: nothing may be sent
  child->terminate();
  // The status was kept when the child was reaped, so it can be asked for again.
  EXPECT_EQ(child->try_wait()->code, 0);
}

// Signal 0 delivers nothing and just tests whether the id exists. A child that was killed but not
// reaped would still hold its id, so the ESRCH afterwards shows that both steps took place.
TEST(Process, DestroyingTheHandleKillsAndReapsTheChild) {
  pid_t pid = 0;
  {
    auto child = spawn({"sleep", "30"});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped, not a zombie
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, RunKillsAChildThatOverstays) {
  auto start = std::chrono::steady_clock::now();
  auto r = run({"sleep", "30"}, 100ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "timed out");
  // The bound lies far above the 100 ms limit and far below the 30 s sleep, so a slow machine
  // passes but waiting for the child would not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Process, OutputHeldOpenByAGrandchildDoesNotHangFinish) {
  std::atomic<int> lines{0};
  SpawnOptions options;
  options.on_stdout = [&](std::string) { ++lines; };
  // The background sleep inherits standard output and holds it open for about 3 s after the shell
  // has exited. End of output therefore comes late, and finish_output has to give up after its 200
  // ms. The line printed before that must still be delivered.
  auto child = spawn({"sh", "-c", "echo first; sleep 3 & exit 0"}, std::move(options));
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(child->wait().success());
  auto start = std::chrono::steady_clock::now();
  child->finish_output(200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(lines.load(), 1);
}

}  // namespace
}  // namespace tv
