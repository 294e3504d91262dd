#include "core_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace tv::service {
namespace {

using test::CoreFixture;
namespace fs = std::filesystem;

// A bare file name has an empty parent, while an empty path and the root, which have none, give
// ".". Trailing and doubled slashes are dropped, so "a/b/" gives "a" and "dir//x.yaml" gives
// "dir".
TEST(ConfigFolderOf, IsTheParentAsText) {
  const struct {
    const char *path, *folder;
  } cases[] = {{"/home/u/.config/app/runtime.yaml", "/home/u/.config/app"},
               {"runtime.yaml", ""},
               {"", "."},
               {"/", "."},
               {"/runtime.yaml", "/"},
               {"a/b/", "a"},
               {"dir//x.yaml", "dir"}};
  for (const auto& c : cases) EXPECT_EQ(config_folder_of(c.path), c.folder) << c.path;
}

// A plain text prefix would let /opt/tx/mihomo pass for /opt/t. A slash at the end of the folder
// makes no difference, and a folder does not lie inside itself.
TEST(LiesInside, ComparesWholeComponents) {
  const struct {
    const char *path, *folder;
    bool inside;
  } cases[] = {{"/opt/t/mihomo", "/opt/t", true},
               {"/opt/t/bin/mihomo", "/opt/t", true},
               {"/opt/t/mihomo", "/opt/t/", true},
               {"/opt/tx/mihomo", "/opt/t", false},
               {"/opt/t", "/opt/t", false},
               {"/opt/mihomo", "/opt/t", false},
               {"/usr/bin/mihomo", "/opt/t", false}};
  for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// The name must match in full: sidecar is stepped over to its parent, sidecar2 is taken as the
// installation folder itself.
TEST(InstallationFolderOf, SkipsASidecarFolder) {
  EXPECT_EQ(installation_folder_of("/opt/t/Tessavorn-service"), fs::path("/opt/t"));
  EXPECT_EQ(installation_folder_of("/opt/t/sidecar/Tessavorn-service"), fs::path("/opt/t"));
  EXPECT_EQ(installation_folder_of("/opt/sidecar2/Tessavorn-service"), fs::path("/opt/sidecar2"));
}

TEST_F(CoreFixture, StartsTheCoreOnTheCheckedConfigurationAndLogsItsOutput) {
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  const std::string status = slot.status();
  ASSERT_TRUE(status.starts_with("Running|"));
  EXPECT_TRUE(process_exists(pid_of(status)));
  EXPECT_TRUE(log_has("[CORE] [mihomo stdout] dir=" + dir.path().string() + "\n"));
  // The core's echo of the configuration is left out of the log.
  EXPECT_TRUE(log_has("[CORE] [mihomo stdout] (a line repeating the configuration was left out)\n"));
  EXPECT_TRUE(log_has("[CORE] [mihomo stdout] windows line\n"));
  slot.kill_core_process();  // ends the output, so the unterminated line arrives
  EXPECT_TRUE(log_has("[CORE] [mihomo stderr] last words without newline\n"));
  // These absences are checked last, after the core was killed and its final line logged; earlier
  // they could hold merely because output was still on its way.
  EXPECT_EQ(log().find("bad "), std::string::npos);
  EXPECT_EQ(log().find("mode: rule"), std::string::npos);
  for (const char* line : {"[CORE] start_core called: config=", "[CORE] Config dir: ", "[CORE] Core process spawned with PID: ",
                           "[CORE] Core process started successfully"}) {
    EXPECT_NE(log().find(line), std::string::npos) << line;
  }
}

TEST_F(CoreFixture, AStartReplacesTheRunningCore) {
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  const pid_t first = pid_of(slot.status());
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  const pid_t second = pid_of(slot.status());
  EXPECT_NE(first, second);
  // Signal 0 also succeeds for a process that has exited but was not waited for, so a false here
  // shows that the old core was reaped as well as ended.
  EXPECT_FALSE(process_exists(first));
  EXPECT_TRUE(process_exists(second));
  EXPECT_NE(log().find("Stopping existing core process..."), std::string::npos);
}

TEST_F(CoreFixture, RefusedStartsLeaveTheRunningCoreAlone) {
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  // The status text holds the pid, so finding the same text after each refusal means that the same
  // process is still in the slot.
  const std::string running = slot.status();
  fs::create_symlink(config_path, dir / "link.yaml");
  // The link itself lies inside the installation, but its target does not. The expected error
  // names /usr/bin/sleep, so the check works on the resolved path, and the test counts on /bin
  // leading to /usr/bin.
  fs::create_symlink("/bin/sleep", install / "escape");
  // Other files of the installation, and a link named like the core that leads to one of them.
  fs::copy_file(core_path, install / "Tessavorn-service");
  // The copies have the same contents as the accepted core, so only their name or place can be the
  // reason for a refusal.
  fs::copy_file(core_path, install / "mihomo-old");
  fs::create_directories(install / "sidecar");
  fs::create_symlink(install / "Tessavorn-service", install / "sidecar" / "mihomo");
  fs::create_directories(install / "bin" / "old");
  fs::copy_file(core_path, install / "bin" / "mihomo");
  fs::copy_file(core_path, install / "bin" / "old" / "mihomo");
  fs::create_symlink(install / "bin" / "mihomo", install / "bin" / "link-to-mihomo");
  const std::string service = fs::canonical(install / "Tessavorn-service").string();
  const struct {
    std::string config, core, error;
  } cases[] = {
      {(dir / "missing.yaml").string(), core_path, "Config file not found: " + (dir / "missing.yaml").string()},
      {config_path, (install / "missing").string(), "Core binary not found: " + (install / "missing").string()},
      {config_path, "/bin/sleep", "Core binary is outside the installation folder: /usr/bin/sleep"},
      {config_path, (install / "escape").string(), "Core binary is outside the installation folder: /usr/bin/sleep"},
      {config_path, (install / "Tessavorn-service").string(), "Core binary is not the core program: " + service},
      {config_path, (install / "mihomo-old").string(),
       "Core binary is not the core program: " + fs::canonical(install / "mihomo-old").string()},
      {config_path, (install / "sidecar" / "mihomo").string(), "Core binary is not the core program: " + service},
      // A real core program of the core's name, but in a subfolder of the installation or deeper.
      {config_path, (install / "bin" / "mihomo").string(),
       "Core binary is not the core program: " + (install / "bin" / "mihomo").string()},
      {config_path, (install / "bin" / "old" / "mihomo").string(),
       "Core binary is not the core program: " + (install / "bin" / "old" / "mihomo").string()},
      {config_path, (install / "bin" / "link-to-mihomo").string(),
       "Core binary is not the core program: " + (install / "bin" / "mihomo").string()},
      {(dir / "link.yaml").string(), core_path, "Config file is reached through a symbolic link: "},
      {dir.path().string(), core_path, "Config file is not a regular file: "},
  };
  for (const auto& c : cases) {
    auto started = slot.start_core(c.config, c.core, 0);
    ASSERT_FALSE(started.ok()) << c.config << " " << c.core;
    // The last two rows give just the beginning of the message, hence the comparison of the start
    // only.
    EXPECT_TRUE(started.error().starts_with(c.error)) << started.error();
    EXPECT_EQ(slot.status(), running);
  }
  EXPECT_TRUE(process_exists(pid_of(running)));
}

TEST_F(CoreFixture, ALinkedFolderOnTheConfigurationPathIsRefused) {
  // The configuration is a regular file here and only a folder above it is a link, so looking at
  // the last component alone would miss it. The error repeats the path as it was given, not the
  // resolved one.
  fs::create_directories(dir / "real");
  test::write_text(dir / "real" / "c.yaml", "x\n");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  auto started = slot.start_core((dir / "alias" / "c.yaml").string(), core_path, 0);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Config file is reached through a symbolic link: " + (dir / "alias" / "c.yaml").string());
  EXPECT_EQ(slot.status(), "Stopped");
}

TEST_F(CoreFixture, RootsConfigurationOrFolderIsNotAnotherUsersToUse) {
  const uid_t user = 4242;
  fs::create_directories(dir / "open");
  // The mode is set explicitly because the umask can take write bits away from a newly created
  // folder.
  fs::permissions(dir / "open", fs::perms(0777));
  test::write_text(dir / "open" / "c.yaml", "mode: rule\n");
  fs::create_directories(dir / "group");
  // Write permission for the group alone, without the one for all others, is already enough for a
  // refusal.
  fs::permissions(dir / "group", fs::perms(0775));
  test::write_text(dir / "group" / "c.yaml", "mode: rule\n");
  const struct {
    fs::path config;
    uid_t caller;
    std::string error;
  } cases[] = {
      {config_path, user, "Config file is not owned by the caller: " + config_path.string()},
      {dir / "open" / "c.yaml", 0, "Config folder is writable by others: " + (dir / "open").string()},
      {dir / "group" / "c.yaml", 0, "Config folder is writable by others: " + (dir / "group").string()},
  };
  for (const auto& c : cases) {
    auto started = slot.start_core(c.config, core_path, c.caller);
    ASSERT_FALSE(started.ok()) << c.config;
    EXPECT_EQ(started.error(), c.error);
  }
  EXPECT_EQ(slot.status(), "Stopped");
  // The file that was refused to user 4242 starts for caller 0, so the first refusal came from the
  // caller and not from the file.
  EXPECT_TRUE(slot.start_core(config_path, core_path, 0).ok());
}

// Root's tests give files to other users, as the service sees them when they ask.
class UserCoreFixture : public CoreFixture {
 protected:
  // GTEST_SKIP returns from SetUp, so without root the base set-up does not run, and neither does
  // the test body.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    CoreFixture::SetUp();
  }
  // A folder and a configuration in it that belong to `uid`.
  fs::path config_of(uid_t uid, std::string_view first_line = "mode: rule") {
    // Each uid has a folder of its own, such as u4242, so configurations of two users can exist
    // side by side. A second call for the same uid uses the same folder again.
    const fs::path folder = dir / ("u" + std::to_string(uid));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    const fs::path config = folder / "config.yaml";
    test::write_text(config, std::string(first_line) + "\n");
    // Ownership is handed over last, when both exist. Fatal assertions need a function returning
    // void, so a failed chown is recorded here and the test goes on.
    EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
    EXPECT_EQ(::chown(config.c_str(), uid, uid), 0);
    return config;
  }
  // chown takes bare numbers, so neither id needs an account on the machine.
  const uid_t user = 4242, other = 4343;
};

TEST_F(UserCoreFixture, AConfigurationAndItsFolderMustBeTheCallers) {
  const fs::path mine = config_of(user);
  EXPECT_TRUE(slot.start_core(mine, core_path, user).ok());
  EXPECT_TRUE(log_has("[CORE] [mihomo stdout] dir=" + mine.parent_path().string() + "\n"));
  const fs::path in_roots_folder = dir / "given.yaml";
  test::write_text(in_roots_folder, "mode: rule\n");
  ASSERT_EQ(::chown(in_roots_folder.c_str(), user, user), 0);
  // Root has no exception: caller 0 is refused a user's file just as another user is. In the last
  // row the file is the caller's but the folder around it is not. The core started above belongs
  // to user, yet other gets the error about the configuration, so that is judged before the owner
  // of the running core.
  const struct {
    fs::path config;
    uid_t caller;
    std::string error;
  } cases[] = {
      {mine, other, "Config file is not owned by the caller: " + mine.string()},
      {mine, 0, "Config file is not owned by the caller: " + mine.string()},
      {in_roots_folder, user, "Config folder is not owned by the caller: " + dir.path().string()},
  };
  for (const auto& c : cases) {
    auto started = slot.start_core(c.config, core_path, c.caller);
    ASSERT_FALSE(started.ok()) << c.config << " as " << c.caller;
    EXPECT_EQ(started.error(), c.error);
  }
}

TEST_F(UserCoreFixture, OnlyItsStarterOrRootStopsOrReplacesARunningCore) {
  ASSERT_TRUE(slot.start_core(config_of(user), core_path, user).ok());
  const std::string running = slot.status();
  // The second user brings a valid configuration of their own, which leaves the running core's
  // owner as the only ground for refusal.
  auto replaced = slot.start_core(config_of(other), core_path, other);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error(), "The running core was started by another user");
  auto stopped = slot.stop_core_for(other);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "The running core was started by another user");
  EXPECT_EQ(slot.status(), running);
  EXPECT_TRUE(process_exists(pid_of(running)));

  ASSERT_TRUE(slot.start_core(config_of(user), core_path, user).ok());  // its starter may replace it
  const std::string second = slot.status();
  EXPECT_NE(second, running);
  EXPECT_TRUE(slot.stop_core_for(0).ok());  // and root may stop it
  EXPECT_EQ(slot.status(), "Stopped");
  EXPECT_FALSE(process_exists(pid_of(second)));
  EXPECT_TRUE(slot.stop_core_for(other).ok());  // nothing recorded: nothing to refuse
}

TEST_F(UserCoreFixture, ACoreThatExitedByItselfMayBeReplacedByAnotherUser) {
  ASSERT_TRUE(slot.start_core(config_of(user, "exit"), core_path, user).ok());
  ASSERT_TRUE(log_has("[mihomo stderr] last words without newline"));
  // Once it is gone the status says so, and its client learns that the core has ended.
  EXPECT_TRUE(test::wait_until([&] { return slot.status() == "Stopped"; }));
  EXPECT_TRUE(log_has("has exited"));
  EXPECT_TRUE(slot.start_core(config_of(other), core_path, other).ok());
  EXPECT_TRUE(slot.status().starts_with("Running|"));
  // Ownership went over with the new start: the first user, whose core is gone, is now the
  // stranger.
  EXPECT_FALSE(slot.stop_core_for(user).ok());
  EXPECT_TRUE(slot.stop_core_for(other).ok());
}

// A configuration line counts as found when it appears in the output whole, without its
// indentation and line ending. So "mode: rule" matches after "config=", while the shortened "mode:
// rul" does not.
TEST(ConfigLinesTest, FindsTheConfigurationsOwnLinesInOutput) {
  const ConfigLines lines(
      "mode: rule\n  - { name: a, password: hunter22 }\r\ntiny: 1\n\nsecret: 'abc123xyz'\n"
      "proxy-groups:\n  - name: Proxy\n    proxies:\n      - Hong Kong 01\n");
  // The seven characters of "tiny: 1" are below the minimum length, the ten of "mode: rule" are
  // not. The proxy name in the TCP row stays unmatched because its configuration line is "- Hong
  // Kong 01", dash included, and the output has only the name.
  const struct {
    const char* output;
    bool found;
  } cases[] = {
      {"config=mode: rule", true},
      {"line 2: - { name: a, password: hunter22 } here", true},
      {"cannot unmarshal !!str `secret: 'abc123xyz'` into", true},
      {"mode: rul", false},
      {"tiny: 1", false},  // too short to say anything
      {"proxy-groups: Proxy has no proxies:", false},  // keys alone say nothing
      {"[TCP] 127.0.0.1:5000 --> example.com:443 match Match using DIRECT", false},
      {"[TCP] 127.0.0.1:5000 --> example.com:443 match Match using Proxy[Hong Kong 01]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lines.found_in(c.output), c.found) << c.output;
  EXPECT_FALSE(ConfigLines("").found_in("anything at all here"));
}

// Its client asks STATUS to learn that the core it connected through is gone.
TEST_F(CoreFixture, ACoreThatEndedIsReportedStopped) {
  test::write_text(config_path, "exit\n");
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  ASSERT_TRUE(log_has("[mihomo stderr] last words without newline"));
  // The last words are written while the process is still alive, so seeing them in the log does
  // not prove that it has ended; the status has to be polled.
  EXPECT_TRUE(test::wait_until([&] { return slot.status() == "Stopped"; }));
  // Killing must be harmless when the core is already gone, and again when the slot has been
  // emptied.
  slot.kill_core_process();
  EXPECT_EQ(slot.status(), "Stopped");
  slot.kill_core_process();
  EXPECT_EQ(slot.status(), "Stopped");
}

TEST_F(CoreFixture, AFolderAsCoreFailsToSpawnWithTheSystemsMessage) {
  // The only folder that passes the checks is one at the core program's own path.
  fs::remove(core_path);
  fs::create_directories(core_path);
  auto started = slot.start_core(config_path, core_path, 0);
  ASSERT_FALSE(started.ok());
  // On Linux, executing a directory fails with EACCES, number 13, even for root. The error
  // therefore comes from the spawn itself, after the path checks have passed, and the slot stays
  // empty.
  EXPECT_EQ(started.error(), "Failed to spawn core process: Permission denied (os error 13)");
  EXPECT_EQ(slot.status(), "Stopped");
}

}  // namespace
}  // namespace tv::service
