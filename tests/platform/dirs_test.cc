/*
 * Checks how the user's folders are looked up from the environment, how private folders are made,
 * how a system error is worded, and which targets the opener turns down. The lookups follow the
 * variables at each call, so one test can change them between calls through PrivateEnv.
 */
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/opener.h"
#include "support/private_env.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Dirs, XdgVariablesAndTheirFallbacks) {
  test::PrivateEnv env;
  struct Case {
    const char* variable;
    std::optional<fs::path> (*lookup)();
    const char* home_relative;
  };
  const Case cases[] = {{"XDG_CONFIG_HOME", roaming_data_dir, "/h/.config"},
                        {"XDG_DATA_HOME", local_data_dir, "/h/.local/share"}};
  // Each variable goes through four states in turn: an absolute path is taken as it is, a relative
  // or unset one falls back to a folder under HOME, and with HOME gone too there is no answer.
  for (const auto& c : cases) {
    env.set("HOME", "/h");
    env.set(c.variable, "/abs/dir");
    EXPECT_EQ(c.lookup(), fs::path("/abs/dir"));
    env.set(c.variable, "not/absolute");
    EXPECT_EQ(c.lookup(), fs::path(c.home_relative));
    env.set(c.variable, std::nullopt);
    EXPECT_EQ(c.lookup(), fs::path(c.home_relative));
    env.set("HOME", std::nullopt);
    EXPECT_EQ(c.lookup(), std::nullopt);
  }
  env.set("TMPDIR", "/t/mp");
  EXPECT_EQ(temp_dir(), fs::path("/t/mp"));
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
}

TEST(Dirs, PrivateFoldersAreMadeOwnerOnly) {
  test::PrivateEnv env;
  const fs::path dir = env.root() / "a" / "b" / "app";
  ASSERT_TRUE(ensure_private_dir(dir).ok());
  // The mask drops the special bits, so exactly 0700 must remain.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(ensure_private_dir(dir).ok());  // already there

  // A plain file where the folder should be gives ENOTDIR as the error.
  std::ofstream(env.root() / "file") << "x";
  auto blocked = ensure_private_dir(env.root() / "file");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(Dirs, OsErrorText) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

TEST(Opener, RefusesWhatTheOpenerWouldReadAsAnOption) {
  test::PrivateEnv env;
  env.set("PATH", (env.root() / "nothing").string());  // so nothing could run even by mistake
  for (const char* target : {"", "-h", "--version"}) {
    auto opened = open_with_system(target);
    ASSERT_FALSE(opened.ok()) << target;
    EXPECT_EQ(opened.error(), "Invalid argument (os error 22)");
  }
}

}  // namespace
}  // namespace tv::platform
