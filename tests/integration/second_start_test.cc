// A second start of the desktop client while one runs for the same user: it asks the running one to
// show its window, says so in one line and ends without touching the running client's files. The
// running client is played by this test holding the user's instance lock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "shell/single_instance.h"
#include "support/cli_driver.h"
#include "support/private_env.h"
#include "utils/process.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SecondStart, AsksTheRunningClientToShowItselfAndSaysSo) {
  const std::string client = test::bin_path("Tessavorn");
  if (!fs::exists(client)) GTEST_SKIP() << "the desktop client was not built";
  struct Case {
    bool listening;  // the running client answers
    std::string line;
  } cases[] = {
      {true, "Tessavorn is already running: its window has been brought to the front."},
      {false, "Tessavorn is already running but did not answer: its window could not be shown."},
  };
  for (const auto& c : cases) {
    test::PrivateEnv env;
    const fs::path runtime = env.root() / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env.set("XDG_RUNTIME_DIR", runtime.string());
    // The running client's log of today, which a second start must leave alone.
    const fs::path log = env.app_dir() / "logs" / "Tessavorn.2026-01-02.log";
    fs::create_directories(log.parent_path());
    std::ofstream(log) << "bGluZSBvZiB0aGUgcnVubmluZyBjbGllbnQ=\n";

    shell::SingleInstance running(shell::default_instance_dir());
    ASSERT_EQ(running.acquire().value(), true);
    std::atomic<int> shown = 0;
    if (c.listening) ASSERT_TRUE(running.listen([&] { ++shown; }));

    // No display is needed: the second start ends before it opens any.
    auto second = run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", client}, 30s);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->status.code, 0) << second->err;
    EXPECT_EQ(second->out, c.line);
    EXPECT_EQ(shown, c.listening ? 1 : 0);
    EXPECT_EQ(slurp(log), "bGluZSBvZiB0aGUgcnVubmluZyBjbGllbnQ=\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(env.app_dir())) ++files;
    EXPECT_EQ(files, 2u) << "only the log folder and its file";
  }
}

}  // namespace
}  // namespace tv
