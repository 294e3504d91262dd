/*
 * Saves and loads window positions through a real file in a private folder, checking the round
 * trip, the file's permissions and how missing, damaged or unwritable files are handled.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/private_env.h"

namespace tv::shell {
namespace {

// Replaces the old content, and the temporary stream closes at the end of the statement, so the
// text is on file before load() reads it.
void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(WindowState, MissingFileGivesNoPosition) {
  test::PrivateEnv env;
  WindowStateFile state(env.root() / kWindowStateFile);
  state.load();
  EXPECT_FALSE(state.position("main"));
}

TEST(WindowState, SavedPositionsComeBackAndTheFileIsPrivate) {
  test::PrivateEnv env;
  const auto file = env.root() / kWindowStateFile;
  {
    WindowStateFile state(file);
    // Coordinates can be negative, as on a monitor left of or above the main one.
    state.set_position("main", {120, -40});
    ASSERT_TRUE(state.save().ok());
  }
  WindowStateFile again(file);
  again.load();
  EXPECT_EQ(again.position("main"), (WindowPosition{120, -40}));
  EXPECT_FALSE(again.position("browser"));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WindowState, DamagedEntriesAreIgnored) {
  test::PrivateEnv env;
  const auto file = env.root() / kWindowStateFile;
  // The first row proves the format is right, so the others fail for their own defect: a fraction,
  // a string, a missing field or a wrong container.
  const std::pair<const char*, bool> cases[] = {
      {R"({"main":{"x":1,"y":2}})", true},
      {R"({"main":{"x":1.5,"y":2}})", false},
      {R"({"main":{"x":"1","y":2}})", false},
      {R"({"main":{"x":1}})", false},
      {R"({"main":[1,2]})", false},
      {R"([1,2])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& [text, found] : cases) {
    write(file, text);
    WindowStateFile state(file);
    state.load();
    EXPECT_EQ(state.position("main").has_value(), found) << text;
  }
}

TEST(WindowState, SaveFailureIsReported) {
  test::PrivateEnv env;
  // save() does not create the missing folder.
  WindowStateFile state(env.root() / "missing-folder" / kWindowStateFile);
  state.set_position("main", {1, 2});
  EXPECT_FALSE(state.save().ok());
}

}  // namespace
}  // namespace tv::shell
