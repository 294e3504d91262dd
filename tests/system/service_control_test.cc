#include "system/service_control.h"

#include "service_fixture.h"

namespace tv::system {
namespace {

using test::ServiceTest;
using test::wait_until;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServiceState, PropertiesOfTheServiceManager) {
  // Empty text counts as not installed, reloading still counts as running, and deactivating
  // already counts as stopped. The last case has no final newline, so the parser must accept an
  // unterminated last property.
  const std::pair<const char*, ServiceState> cases[] = {
      {"LoadState=not-found\nActiveState=inactive\n", ServiceState::NotInstalled},
      {"", ServiceState::NotInstalled},
      {"LoadState=loaded\nActiveState=active\n", ServiceState::Running},
      {"LoadState=loaded\nActiveState=reloading\n", ServiceState::Running},
      {"LoadState=loaded\nActiveState=activating\n", ServiceState::Starting},
      {"LoadState=loaded\nActiveState=deactivating\n", ServiceState::Stopped},
      {"LoadState=loaded\nActiveState=inactive\n", ServiceState::Stopped},
      {"LoadState=loaded\nActiveState=failed", ServiceState::Stopped},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(state_from_properties(text), state) << text;
}

TEST(ServiceState, StatusReplies) {
  // Only Running sets the running flag; Starting reports an installed service that does not run
  // yet. The dumped text is compared, which fixes the order of the keys as well.
  const std::pair<ServiceState, const char*> cases[] = {
      {ServiceState::NotInstalled, R"({"installed":false,"running":false,"status":"NotInstalled"})"},
      {ServiceState::Running, R"({"installed":true,"running":true,"status":"Running"})"},
      {ServiceState::Stopped, R"({"installed":true,"running":false,"status":"Stopped"})"},
      {ServiceState::Starting, R"({"installed":true,"running":false,"status":"Starting"})"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(service_status_json(state).dump(), text);
}

TEST_F(ServiceTest, ServiceProgramNextToTheClientComesFirst) {
  EXPECT_EQ(find_service_executable(), install / "Tessavorn-service");
  fs::create_directories(install / "sidecar");
  // With a copy in both places the one beside the client must win; the sidecar copy is found only
  // after the first is removed.
  fs::copy_file(install / "Tessavorn-service", install / "sidecar" / "Tessavorn-service");
  EXPECT_EQ(find_service_executable(), install / "Tessavorn-service");
  fs::remove(install / "Tessavorn-service");
  EXPECT_EQ(find_service_executable(), install / "sidecar" / "Tessavorn-service");
  fs::remove(install / "sidecar" / "Tessavorn-service");
  EXPECT_EQ(find_service_executable(), std::nullopt);
  EXPECT_EQ(install_service().error(), "Service executable not found");
  EXPECT_EQ(uninstall_service().error(), "Service executable not found");
  // The missing program is noticed before elevation is asked for, so the user would see no prompt
  // for an action that cannot work.
  EXPECT_EQ(elevation_log(), "");
}

TEST_F(ServiceTest, LifecycleThroughTheElevationProgram) {
  EXPECT_EQ(query_service_state(), ServiceState::NotInstalled);
  ASSERT_TRUE(install_service().ok());
  EXPECT_EQ(query_service_state(), ServiceState::Running);
  // Installing also starts the service: it already answers over its socket, without a
  // start_service() call.
  EXPECT_EQ(ask("VERSION").substr(0, 3), "OK|");
  EXPECT_EQ(install_service().error(), "Failed to install service with exit code: Some(1)");

  ASSERT_TRUE(stop_service().ok());
  EXPECT_EQ(query_service_state(), ServiceState::Stopped);
  // Stopping a stopped service succeeds, yet it still goes through elevation, which is why the log
  // below holds two stop lines.
  ASSERT_TRUE(stop_service().ok());
  ASSERT_TRUE(start_service().ok());
  EXPECT_EQ(query_service_state(), ServiceState::Running);
  ASSERT_TRUE(uninstall_service().ok());
  EXPECT_EQ(query_service_state(), ServiceState::NotInstalled);
  EXPECT_EQ(uninstall_service().error(), "Failed to uninstall service with exit code: Some(1)");
  auto failed = start_service();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Failed to start service: ")) << failed.error();

  const std::string program = (install / "Tessavorn-service").string();
  const std::string systemctl = test::built("systemctl").string();
  // Eight lines for eight elevated calls, the failed ones included. The state queries between them
  // leave no line, so asking for the state never raises a prompt.
  EXPECT_EQ(elevation_log(), program + " install\n" + program + " install\n" + systemctl + " stop " + kServiceUnit +
                                 "\n" + systemctl + " stop " + kServiceUnit + "\n" + systemctl + " start " +
                                 kServiceUnit + "\n" + program + " uninstall\n" + program + " uninstall\n" +
                                 systemctl + " start " + kServiceUnit + "\n");
}

TEST_F(ServiceTest, DeclinedOrUnansweredPromptIsNeverASuccess) {
  env.set("TESSAVORN_PKEXEC_MODE", "decline");
  const std::pair<const char*, Status (*)()> actions[] = {
      {"install", install_service}, {"uninstall", uninstall_service}, {"start", start_service}, {"stop", stop_service}};
  for (const auto& [verb, action] : actions) {
    auto done = action();
    ASSERT_FALSE(done.ok()) << verb;
    // pkexec exits with 126 when the user dismisses the dialog and with 127 when authorization
    // fails. Only the first may read as a cancel, and install_dismissed() tells them apart from
    // the error text alone.
    EXPECT_EQ(done.error(), std::string("Failed to ") + verb + " service: elevation request cancelled (exit code 126)");
  }
  // Neither a refusal nor a missing elevation program reads as a cancel.
  env.set("TESSAVORN_PKEXEC_MODE", "refuse");
  EXPECT_EQ(install_service().error(),
            "Failed to install service: elevation refused (exit code 127): Error executing command as another user: "
            "Not authorized");
  EXPECT_FALSE(install_dismissed(install_service().error()));
  const std::string missing = (env.root() / "no-such-pkexec").string();
  env.set(platform::kElevationProgramVariable, missing);
  // When the elevation program cannot be started there is no exit code to report. Each action then
  // puts its own prefix before the same cause, and the four prefixes differ in wording.
  const std::string not_started = missing + " could not be started: No such file or directory (os error 2)";
  EXPECT_EQ(install_service().error(), "Failed to run installer: " + not_started);
  EXPECT_EQ(uninstall_service().error(), "Failed to run uninstaller: " + not_started);
  EXPECT_EQ(start_service().error(), "Failed to execute systemctl start: " + not_started);
  EXPECT_EQ(stop_service().error(), "Failed to stop service: " + not_started);
  EXPECT_FALSE(install_dismissed(install_service().error()));
  env.set(platform::kElevationProgramVariable, test::built("pkexec").string());
  env.set("TESSAVORN_PKEXEC_MODE", "decline");
  EXPECT_TRUE(install_dismissed(install_service().error()));

  env.set("TESSAVORN_PKEXEC_MODE", "hang");
  env.set(platform::kElevationTimeoutVariable, "300");
  // The prompt is never answered, so the call has to end by its own limit. The five-second bound
  // is loose enough for a slow machine but still catches a wait without end.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(install_service().error(), "Failed to install service: elevation prompt timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(query_service_state(), ServiceState::NotInstalled);
}

TEST_F(ServiceTest, RootRunsTheToolsDirectly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  env.set(platform::kElevationLevelVariable, std::nullopt);
  ASSERT_TRUE(install_service().ok());
  EXPECT_EQ(query_service_state(), ServiceState::Running);
  ASSERT_TRUE(uninstall_service().ok());
  EXPECT_EQ(elevation_log(), "");
}

TEST_F(ServiceTest, MissingServiceManagerReadsAsNotInstalled) {
  // A systemctl that cannot be started gives the same state as empty property text. TearDown is
  // not affected, as it uses the path saved at set-up.
  env.set(kSystemctlVariable, (env.root() / "no-such-systemctl").string());
  EXPECT_EQ(query_service_state(), ServiceState::NotInstalled);
}

}  // namespace
}  // namespace tv::system
