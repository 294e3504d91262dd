/*
 * Plays several starts of the program within one process by making SingleInstance objects on the
 * same private folder. acquire() gives true to the instance that may run, while a later one first
 * activates the running instance through its socket and then gets false. listen() must have been
 * called on the first for that to work. The other tests talk to the socket directly, with a wrong
 * request or as another user, and check how the folder is chosen.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "support/private_env.h"

namespace tv::shell {
namespace {

TEST(SingleInstance, SecondStartActivatesTheFirstAndIsToldToEnd) {
  test::PrivateEnv env;
  const auto dir = env.root() / "run";
  SingleInstance first(dir);
  ASSERT_EQ(first.acquire().value(), true);
  // Atomic because the callback runs on another thread: this one is blocked in acquire(), waiting
  // for the answer.
  std::atomic<int> activations = 0;
  ASSERT_TRUE(first.listen([&] { ++activations; }).ok());

  SingleInstance second(dir);
  auto role = second.acquire();
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_FALSE(*role);
  EXPECT_EQ(activations, 1);  // answered only after the activation ran

  SingleInstance third(dir);
  EXPECT_EQ(third.acquire().value(), false);
  EXPECT_EQ(activations, 2);
}

TEST(SingleInstance, TheNextStartAfterTheFirstEndedRunsAgain) {
  test::PrivateEnv env;
  const auto dir = env.root() / "run";
  {
    // The inner scope destroys the first instance before the next one asks for the same folder.
    SingleInstance first(dir);
    ASSERT_EQ(first.acquire().value(), true);
    ASSERT_TRUE(first.listen([] {}).ok());
  }
  SingleInstance next(dir);
  ASSERT_EQ(next.acquire().value(), true);
  std::atomic<int> activations = 0;
  ASSERT_TRUE(next.listen([&] { ++activations; }).ok());
  EXPECT_TRUE(notify_running_instance(next.socket_path()));
  EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, OnlyTheActivationRequestCounts) {
  test::PrivateEnv env;
  SingleInstance first(env.root() / "run");
  ASSERT_EQ(first.acquire().value(), true);
  std::atomic<int> activations = 0;
  ASSERT_TRUE(first.listen([&] { ++activations; }).ok());

  // A raw client is needed, since the test must send something other than the activation request.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array, so the private root has to stay short.
  std::strcpy(address.sun_path, first.socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(write(fd, "quit\n", 5), 5);
  char reply[8];
  // Waiting for the end of the stream also means the request has been dealt with before the
  // counter is checked.
  EXPECT_EQ(read(fd, reply, sizeof reply), 0);  // closed without an answer
  close(fd);
  EXPECT_EQ(activations, 0);
}

TEST(SingleInstance, AnotherUserIsNotHeard) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::PrivateEnv env;
  SingleInstance first(env.root() / "run");
  ASSERT_EQ(first.acquire().value(), true);
  std::atomic<int> activations = 0;
  ASSERT_TRUE(first.listen([&] { ++activations; }).ok());
  // Open the way to the socket so that only the peer check stands between.
  std::filesystem::permissions(env.root(), std::filesystem::perms::all);
  std::filesystem::permissions(env.root() / "run", std::filesystem::perms::all);
  std::filesystem::permissions(first.socket_path(), std::filesystem::perms::all);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit skips the destructors and test teardown copied from the parent. Code 0 means not
    // heard, 1 answered and 2 that the user could not be changed, so only 0 passes.
    _exit(notify_running_instance(first.socket_path()) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(activations, 0);
}

TEST(SingleInstance, AFolderThatIsALinkIsRefused) {
  test::PrivateEnv env;
  std::filesystem::create_directory(env.root() / "elsewhere");
  std::filesystem::create_directory_symlink(env.root() / "elsewhere", env.root() / "run");
  SingleInstance instance(env.root() / "run");
  // The link leads to a real folder, so the refusal is due to the link itself.
  EXPECT_FALSE(instance.acquire().ok());
}

TEST(SingleInstance, FolderFollowsTheRuntimeVariable) {
  test::PrivateEnv env;
  env.set("XDG_RUNTIME_DIR", (env.root() / "xdg").string());
  EXPECT_EQ(default_instance_dir(), env.root() / "xdg" / "com.lumeth.Tessavorn");
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  // The user id in the name keeps users apart in a shared temporary folder.
  EXPECT_EQ(default_instance_dir(), env.tmp() / ("com.lumeth.Tessavorn-" + std::to_string(getuid())));
  env.set("XDG_RUNTIME_DIR", "relative");
  // A relative value is ignored, as if the variable were unset.
  EXPECT_EQ(default_instance_dir().parent_path(), env.tmp());
}

}  // namespace
}  // namespace tv::shell
