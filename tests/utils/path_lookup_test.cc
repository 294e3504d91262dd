/*
 * Looks up programs by name in scratch folders set as PATH, then starts one to show that spawning
 * picks the same file. The folders hold decoys ahead of the real program, so a lookup that just
 * tested for the name would stop too early. PrivateEnv supplies the root folder and the changes to
 * PATH.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/private_env.h"
#include "utils/process.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because opening a file does not create them. Permissions are set
// last, since a newly written file is not executable.
void make(const fs::path& path, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

TEST(FindInPath, TheFirstRunnableFileOfThatName) {
  test::PrivateEnv env;
  const fs::path a = env.root() / "a", b = env.root() / "b", c = env.root() / "c";
  make(a / "tool", fs::perms(0644));    // not runnable
  fs::create_directories(b / "tool");  // a folder
  make(c / "tool", fs::perms(0755));
  const std::string folders = a.string() + ":" + b.string() + ":" + c.string();
  env.set("PATH", folders);
  // The file in a lacks the execute bit and the entry in b is a folder, so the search goes on to
  // c.
  EXPECT_EQ(find_in_path("tool"), (c / "tool").string());
  // A second argument replaces PATH: c is still in PATH here, yet nothing is found.
  EXPECT_EQ(find_in_path("tool", a.string() + ":" + b.string()), std::nullopt);
  EXPECT_EQ(find_in_path("tool", c.string()), (c / "tool").string());
  EXPECT_EQ(find_in_path("missing"), std::nullopt);
  EXPECT_EQ(find_in_path(""), std::nullopt);
  // A path is itself, when it can be run.
  EXPECT_EQ(find_in_path((c / "tool").string()), (c / "tool").string());
  EXPECT_EQ(find_in_path((a / "tool").string()), std::nullopt);
  EXPECT_EQ(find_in_path((b / "tool").string()), std::nullopt);
  // Without PATH, the system's folders.
  env.set("PATH", std::nullopt);
  const auto sh = find_in_path("sh");
  ASSERT_TRUE(sh.has_value());
  // Matching the end accepts both /bin/sh and /usr/bin/sh.
  EXPECT_TRUE(sh->ends_with("/bin/sh")) << *sh;
}

// The spawner finds programs the same way, and an explicit path that cannot be run names its cause.
TEST(FindInPath, SpawnUsesTheSameLookup) {
  test::PrivateEnv env;
  const fs::path a = env.root() / "a", c = env.root() / "c";
  make(a / "tool", fs::perms(0644));
  fs::create_directories(c);
  std::ofstream(c / "tool") << "#!/bin/sh\necho found\n";
  fs::permissions(c / "tool", fs::perms(0755));
  env.set("PATH", a.string() + ":" + c.string() + ":/usr/bin:/bin");
  for (const bool tied : {false, true}) {
    SpawnOptions options;
    options.die_with_parent = tied;
    std::string said;
    options.on_stdout = [&](std::string line) { said = line; };
    auto child = spawn({"tool"}, std::move(options));
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_TRUE(child->wait().success());
    // The output is waited for separately from the exit, so that the line has arrived before said
    // is compared.
    child->finish_output(std::chrono::seconds(5));
    EXPECT_EQ(said, "found") << tied;
  }
  SpawnOptions tied;
  tied.die_with_parent = true;
  // A bare name would skip this file and look further, but a path leaves no other candidate, so
  // the system's refusal is reported.
  auto refused = spawn({(a / "tool").string()}, std::move(tied));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace tv
