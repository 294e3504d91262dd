/*
 * Feeds lines of JSON requests to the command-line driver and checks the exit code and the replies
 * that come back. Each driver test makes its own PrivateEnv and hands its variables to run_cli, so
 * settings, logs and the core's config stay in that test's folders. Replies are looked up by
 * position or by id, and the raw output is printed when a check on them fails. One test runs no
 * driver and looks at the build's folders instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/errors.h"
#include "core/core_fixture.h"
#include "support/cli_driver.h"
#include "support/http_test_server.h"
#include "support/private_env.h"

namespace tv {
namespace {

using nlohmann::json;

TEST(TessavornCli, AnswersGetVersion) {
  test::PrivateEnv env;
  const auto run = test::run_cli({R"({"id":1,"cmd":"get_version","args":{}})"}, env.variables());
  EXPECT_EQ(run.exit_code, 0);
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 1u) << run.raw_out;
  // Replies are parsed back with sorted keys, so this pins their content and not the order of keys
  // in the raw line.
  EXPECT_EQ(replies[0].dump(), R"({"id":1,"ok":true,"value":"1.0.0"})");
  // Looks at every output line, not just the replies: a line with neither an id nor an event name
  // would be stray output that a reader of the stream could not place.
  for (const auto& line : run.lines) EXPECT_TRUE(line.contains("id") || line.contains("event")) << line;
}

// Eight lines go in and seven replies come out: the empty line is passed over without an answer,
// so from "not json" on, a reply's index is one less than its request's.
TEST(TessavornCli, AnswersEveryLineInOrder) {
  test::PrivateEnv env;
  const auto run = test::run_cli(
      {
          R"({"id":1,"cmd":"get_event_names"})",
          R"({"id":2,"cmd":"Get_Version","args":{}})",
          R"({"id":3,"cmd":"get_app_paths","args":{}})",
          "",
          "not json",
          R"({"id":"x","cmd":"start_vpn"})",
          R"({"id":4,"shell":"no_such_control"})",
          R"({"id":5})",
      },
      env.variables());
  EXPECT_EQ(run.exit_code, 0);
  const auto lines = run.replies();
  ASSERT_EQ(lines.size(), 7u) << run.raw_out;
  EXPECT_EQ(lines[0].dump(),
            R"({"id":1,"ok":true,"value":{"connectionChange":"connection-change","coreStatusChange":"core-status-change",)"
            R"("errorOccurred":"error-occurred","logMessage":"log-message","trafficUpdate":"traffic-update"}})");
  // Command names are matched with their exact case, so Get_Version is not get_version.
  EXPECT_EQ(lines[1], json::parse(R"({"id":2,"ok":false,"error":"Command Get_Version not found"})"));
  const std::string app = env.app_dir().string();
  // Config and data share one folder here, and the core's config lies in a subfolder of it.
  EXPECT_EQ(lines[2], json({{"id", 3},
                                {"ok", true},
                                {"value", {{"configDir", app}, {"dataDir", app}, {"mihomoConfigDir", app + "/mihomo"}}}}));
  // A line that does not parse has no id to give back, so its reply carries null, and the lines
  // after it are still answered.
  EXPECT_EQ(lines[3]["id"], nullptr);
  EXPECT_EQ(lines[3]["ok"], false);
  // The id comes back in the type it was sent in, here a string.
  EXPECT_EQ(lines[4], json::parse(R"({"id":"x","ok":false,"error":"Command start_vpn not found"})"));
  // An unknown shell name and a request with neither cmd nor shell each get a failed reply rather
  // than silence, which would leave a caller waiting for that id.
  EXPECT_EQ(lines[5]["ok"], false);
  EXPECT_EQ(lines[6]["ok"], false);
}

TEST(TessavornCli, WritesItsScrambledLogInThePrivateAppFolder) {
  test::PrivateEnv env;
  const auto run = test::run_cli({R"({"id":1,"cmd":"get_version"})"}, env.variables());
  ASSERT_EQ(run.exit_code, 0);
  const auto logs = env.app_dir() / "logs";
  ASSERT_TRUE(std::filesystem::is_directory(logs));
  // Masking with perms::all leaves the nine rwx bits, so this asks for exactly 0700; the log file
  // below must be 0600.
  EXPECT_EQ(std::filesystem::status(env.app_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".log");
    EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream in(entry.path());
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.find('{'), std::string::npos);  // scrambled, not plain JSON
  }
  // The count also guards the loop above, whose checks would all pass unseen in an empty folder.
  EXPECT_EQ(files, 1);
}

TEST(TessavornCli, AnOpenBrowserWindowGoesToTheNextAddress) {
  test::PrivateEnv env;
  // The window goes through the running core's mixed port.
  std::filesystem::create_directories(env.app_dir());
  // Must be written before the driver starts, since start_core is its first request, and after the
  // folder is made, since a stream does not create parent folders.
  std::ofstream(env.app_dir() / "runtime.yaml") << core::test_support::subscription(test::closed_loopback_port());
  const auto run = test::run_cli(
      {
          R"({"id":0,"cmd":"start_core","args":{}})",
          R"({"id":1,"cmd":"open_browser","args":{"url":"http://127.0.0.1:9/support"}})",
          R"({"id":2,"cmd":"open_browser","args":{"url":"http://127.0.0.1:9/pay?order=T0K3N"}})",
          R"({"id":3,"cmd":"browser_get_url"})",
      },
      env.variables(), std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.reply(1)["ok"].get<bool>()) << run.raw_out;
  // Equal values from both open_browser calls show that the second call used the window of the
  // first; the next check shows that this window moved on, with the query string kept whole.
  EXPECT_EQ(run.reply(2)["value"], run.reply(1)["value"]);
  EXPECT_EQ(run.reply(3)["value"], "http://127.0.0.1:9/pay?order=T0K3N") << run.raw_out;
}

// End of input with no request at all is a normal end, not an error.
TEST(TessavornCli, EmptyInputEndsCleanly) {
  test::PrivateEnv env;
  const auto run = test::run_cli({}, env.variables());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.replies().empty()) << run.raw_out;
}

// The stand-in programs are built apart from the product: a build's own bin folder never holds a program
// that the client would take for the real core.
TEST(ProductFolder, HoldsNoStandInProgram) {
  const std::filesystem::path bin = std::filesystem::path(test::bin_path("tessavorn-cli")).parent_path();
  const char* standins = std::getenv("TV_STANDIN_DIR");
  // Checked before use, because building a path from a null pointer is undefined.
  ASSERT_NE(standins, nullptr);
  for (const char* name : {"mihomo", "fakecore", "panel-standin", "systemctl"}) {
    EXPECT_FALSE(std::filesystem::exists(bin / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(standins) / "mihomo"));
  // Canonical paths have links and dots resolved, so two spellings of one folder cannot pass as
  // different.
  EXPECT_NE(std::filesystem::canonical(bin), std::filesystem::canonical(standins));
}

TEST(TessavornCli, WithoutACoreStartCoreAnswersNotFound) {
  test::PrivateEnv env;
  auto vars = env.variables();
  vars.emplace_back("TESSAVORN_TEST_CORE_DIR", "");
  vars.emplace_back("TESSAVORN_DEV_DIR", "");
  const auto run = test::run_cli({R"({"id":1,"cmd":"start_core","args":{}})"}, vars, std::chrono::seconds(60));
  // A failed command is reported in its reply; the driver itself still ends with 0.
  EXPECT_EQ(run.exit_code, 0);
  const auto reply = run.reply(1);
  ASSERT_TRUE(reply.is_object()) << run.raw_out;
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], app::AppError::core_not_found().display());
}

}  // namespace
}  // namespace tv
