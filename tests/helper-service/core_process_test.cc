#include "core_process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core_fixture.h"

namespace tv::service {
namespace {

using test::CoreFixture;
namespace fs = std::filesystem;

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
  EXPECT_TRUE(log_has("[CORE] [mihomo stdout] config=mode: rule\n"));
  EXPECT_TRUE(log_has("[CORE] [mihomo stdout] windows line\n"));
  slot.kill_core_process();  // ends the output, so the unterminated line arrives
  EXPECT_TRUE(log_has("[CORE] [mihomo stderr] last words without newline\n"));
  EXPECT_EQ(log().find("bad "), std::string::npos);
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
  EXPECT_FALSE(process_exists(first));
  EXPECT_TRUE(process_exists(second));
  EXPECT_NE(log().find("Stopping existing core process..."), std::string::npos);
}

TEST_F(CoreFixture, RefusedStartsLeaveTheRunningCoreAlone) {
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  const std::string running = slot.status();
  fs::create_symlink(config_path, dir / "link.yaml");
  fs::create_symlink("/bin/sleep", install / "escape");
  const struct {
    std::string config, core, error;
  } cases[] = {
      {(dir / "missing.yaml").string(), core_path, "Config file not found: " + (dir / "missing.yaml").string()},
      {config_path, (install / "missing").string(), "Core binary not found: " + (install / "missing").string()},
      {config_path, "/bin/sleep", "Core binary is outside the installation folder: /usr/bin/sleep"},
      {config_path, (install / "escape").string(), "Core binary is outside the installation folder: /usr/bin/sleep"},
      {(dir / "link.yaml").string(), core_path, "Config file is reached through a symbolic link: "},
      {dir.path().string(), core_path, "Config file is not a regular file: "},
  };
  for (const auto& c : cases) {
    auto started = slot.start_core(c.config, c.core, 0);
    ASSERT_FALSE(started.ok()) << c.config << " " << c.core;
    EXPECT_TRUE(started.error().starts_with(c.error)) << started.error();
    EXPECT_EQ(slot.status(), running);
  }
  EXPECT_TRUE(process_exists(pid_of(running)));
}

TEST_F(CoreFixture, ALinkedFolderOnTheConfigurationPathIsRefused) {
  fs::create_directories(dir / "real");
  test::write_text(dir / "real" / "c.yaml", "x\n");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  auto started = slot.start_core((dir / "alias" / "c.yaml").string(), core_path, 0);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Config file is reached through a symbolic link: " + (dir / "alias" / "c.yaml").string());
  EXPECT_EQ(slot.status(), "Stopped");
}

TEST_F(CoreFixture, TheConfigurationMustBelongToTheCallerOrRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const uid_t user = 4242, other = 4343;
  ASSERT_EQ(::chown(config_path.c_str(), user, user), 0);
  EXPECT_TRUE(slot.start_core(config_path, core_path, user).ok());
  auto refused = slot.start_core(config_path, core_path, other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Config file is not owned by the caller: " + config_path.string());
  auto by_root = slot.start_core(config_path, core_path, 0);
  EXPECT_FALSE(by_root.ok());
  ASSERT_EQ(::chown(config_path.c_str(), 0, 0), 0);
  EXPECT_TRUE(slot.start_core(config_path, core_path, other).ok());
}

TEST_F(CoreFixture, ACoreThatEndedStaysRecordedUntilStopped) {
  test::write_text(config_path, "exit\n");
  ASSERT_TRUE(slot.start_core(config_path, core_path, 0).ok());
  const std::string status = slot.status();
  ASSERT_TRUE(log_has("[mihomo stderr] last words without newline"));
  EXPECT_EQ(slot.status(), status);
  slot.kill_core_process();
  EXPECT_EQ(slot.status(), "Stopped");
  slot.kill_core_process();
  EXPECT_EQ(slot.status(), "Stopped");
}

TEST_F(CoreFixture, AFolderAsCoreFailsToSpawnWithTheSystemsMessage) {
  fs::create_directories(install / "bin");
  auto started = slot.start_core(config_path, install / "bin", 0);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to spawn core process: Permission denied (os error 13)");
  EXPECT_EQ(slot.status(), "Stopped");
}

}  // namespace
}  // namespace tv::service
