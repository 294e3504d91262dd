/*
 * Covers how the application's folders are derived from XDG_CONFIG_HOME and HOME, and the commands
 * that report or open them. The path functions need the global application handle, so tests store
 * it first, except the one that expects every lookup to fail. Commands go through a real
 * dispatcher, and a script placed first on PATH takes the place of the desktop opener. It leaves
 * its arguments in a file that the tests wait for and read.
 */
#include "app/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/app_commands.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "support/private_env.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

// An application handle whose actions do nothing; these tests need one to be stored, not to act.
class NullHandle final : public AppHandle {
 public:
  void emit(std::string_view, const app::EventJson&) override {}
  void show_main_window() override {}
  void hide_main_window() override {}
  void focus_main_window() override {}
  bool main_window_visible() const override { return false; }
  void request_exit(int) override {}
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_global_app_handle_for_tests();
    register_app_commands(dispatcher);
    // A stand-in opener on PATH that records its arguments, one per line.
    std::filesystem::create_directories(bin);
    // The script writes to a temporary name and then renames it within the same folder, so a
    // waiting test cannot read a half-written list. The stream is a temporary, closed when the
    // statement ends; Linux refuses to execute a file still open for writing.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                           (env.root() / "opened.tmp").string() + "\"\nmv \"" +
                                           (env.root() / "opened.tmp").string() + "\" \"" + opened.string() + "\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The script's folder comes first so that it is found before an installed opener; the system
    // folders supply mv.
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
  }
  void TearDown() override { reset_global_app_handle_for_tests(); }

  Reply call(const char* name) { return dispatcher.call_sync(name, Json::object(), handle); }

  std::string opened_arguments() {
    // The opener is a separate process, so this polls for up to 500 * 10 ms = 5 seconds. On a
    // timeout the result is empty and the caller's comparison fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(opened);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The paths below are built from the environment and the dispatcher from the state, so the
  // declaration order matters.
  test::PrivateEnv env;
  std::filesystem::path bin = env.root() / "bin";
  std::filesystem::path opened = env.root() / "opened.txt";
  AppState state;
  Dispatcher dispatcher{state};
  std::shared_ptr<AppHandle> handle = std::make_shared<NullHandle>();
};

TEST_F(PathsTest, BeforeTheHandleIsStoredEverythingFails) {
  EXPECT_EQ(app_data_dir().error().display(), "Cannot determine data directory");
  EXPECT_EQ(app_data_dir().error().code(), "E3003");
  EXPECT_EQ(config_directory().error().display(), "Cannot determine config directory");
  EXPECT_EQ(call("get_app_paths").error(), "Cannot determine config directory");
  EXPECT_EQ(call("open_config_dir").error(), "Cannot determine config directory");
  EXPECT_EQ(call("open_log_dir").error(), "Cannot determine data directory");
  // The same missing handle gives this command its own wording, unlike the other open commands.
  EXPECT_EQ(call("open_cache_dir").error(), "Cannot get app data dir");
  EXPECT_FALSE(std::filesystem::exists(opened));
}

TEST_F(PathsTest, FoldersFollowTheXdgVariables) {
  set_global_app_handle(handle);
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under HOME. Empty values count as
  // unset, and with neither variable usable the lookup fails.
  const Case cases[] = {
      {"/x/cfg", "/h", "/x/cfg/com.lumeth.Tessavorn"},
      {std::nullopt, "/h", "/h/.config/com.lumeth.Tessavorn"},
      {"relative/cfg", "/h", "/h/.config/com.lumeth.Tessavorn"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    // The handle was stored once before the loop, so the changed variables must be read again on
    // each call.
    auto dir = app_data_dir();
    if (c.expected) {
      ASSERT_TRUE(dir.ok());
      EXPECT_EQ(dir->string(), *c.expected);
      EXPECT_EQ(config_directory()->string(), *c.expected);
      EXPECT_EQ(log_directory()->string(), *c.expected + "/logs");
    } else {
      EXPECT_EQ(dir.error().display(), "Cannot determine data directory");
      EXPECT_EQ(config_directory().error().display(), "Cannot determine config directory");
      EXPECT_EQ(call("open_cache_dir").error(), "Cannot get app data dir");
    }
  }
}

TEST_F(PathsTest, GetAppPathsAnswersTheThreeFolders) {
  set_global_app_handle(handle);
  const Reply reply = call("get_app_paths");
  ASSERT_TRUE(reply.ok());
  const std::string app = env.app_dir().string();
  EXPECT_EQ(reply.value().dump(), Json::object({{"configDir", app}, {"dataDir", app}, {"mihomoConfigDir", app + "/mihomo"}}).dump());
  // Offset 2 lies just after the opening brace and quote, so configDir is the first key.
  EXPECT_EQ(reply.value().dump().find("configDir"), 2u);  // keys in order configDir, dataDir, mihomoConfigDir
  EXPECT_FALSE(std::filesystem::exists(env.app_dir()));  // nothing is created
}

TEST_F(PathsTest, OpenCommandsHandTheFolderToTheOpenerAsOneArgument) {
  env.set("XDG_CONFIG_HOME", (env.root() / "with space").string());
  set_global_app_handle(handle);
  const std::string app = (env.root() / "with space" / "com.lumeth.Tessavorn").string();
  const std::pair<const char*, std::string> cases[] = {
      {"open_config_dir", app}, {"open_log_dir", app + "/logs"}, {"open_cache_dir", app}};
  for (const auto& [command, folder] : cases) {
    // Without this, the wait would end at once on the file left by the previous command.
    std::filesystem::remove(opened);
    const Reply reply = call(command);
    ASSERT_TRUE(reply.ok()) << command << ": " << reply.error();
    EXPECT_TRUE(reply.value().is_null());
    // A path split at its space would fill two lines; exactly one shows a single argument.
    EXPECT_EQ(opened_arguments(), folder + "\n") << command;
  }
  EXPECT_FALSE(std::filesystem::exists(app));  // a missing folder is still handed over, not created
}

TEST_F(PathsTest, AnOpenerThatCannotStartFailsTheCommand) {
  set_global_app_handle(handle);
  // PATH names just a folder that this test does not create, so no opener is found and the start
  // fails with error 2.
  env.set("PATH", (env.root() / "empty").string());
  const Reply reply = call("open_config_dir");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Failed to open directory: No such file or directory (os error 2)");
}

TEST_F(PathsTest, EnsureAppDataDirCreatesAPrivateFolder) {
  set_global_app_handle(handle);
  auto dir = ensure_app_data_dir();
  ASSERT_TRUE(dir.ok());
  // Only the owner may enter the folder: 0700 after masking to the permission bits.
  EXPECT_EQ(std::filesystem::status(*dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(PathText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(path_text("/h/caf\xC3\xA9/x"), "/h/caf\xC3\xA9/x");
  // The lone byte 0xFF becomes U+FFFD, written EF BF BD. The literals are split because "b" would
  // otherwise be read as another hex digit.
  EXPECT_EQ(path_text("/h/a\xFF" "b"), "/h/a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace tv::app
