/*
 * Checks the autostart entry in two steps: how a program path is quoted into the Exec value, then
 * how the entry file is written, found and removed under a private config folder.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/private_env.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, ExecValueQuotesTheProgram) {
  // A path is escaped twice, once inside the quoted argument and once as the string value of the
  // key: a dollar sign gets one backslash, which the second pass doubles, and a single backslash
  // ends up as four. A percent sign is doubled because a lone one starts a field code.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/tessavorn/Tessavorn", R"("/opt/tessavorn/Tessavorn" --minimized)"},
      {"/opt/My Apps/Tessavorn", R"("/opt/My Apps/Tessavorn" --minimized)"},
      {"/a/$x`y\"z", R"("/a/\\$x\\`y\\"z" --minimized)"},
      {"/a/b\\c", R"("/a/b\\\\c" --minimized)"},
      {"/a/100%", R"("/a/100%%" --minimized)"},
  };
  for (const auto& [program, expected] : cases) EXPECT_EQ(desktop_exec_value(program, "--minimized"), expected);
}

TEST(Autostart, EntryIsWrittenFoundAndRemoved) {
  test::PrivateEnv env;
  const fs::path entry = env.config_home() / "autostart" / "Tessavorn.desktop";
  EXPECT_EQ(autostart_entry_path().value(), entry);
  EXPECT_FALSE(autostart_entry_exists().value());
  ASSERT_TRUE(write_autostart_entry_file("/opt/tessavorn/Tessavorn", true).ok());
  // A second write over the existing entry must succeed too.
  ASSERT_TRUE(write_autostart_entry_file("/opt/tessavorn/Tessavorn", true).ok());
  EXPECT_TRUE(autostart_entry_exists().value());
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), autostart_entry_text("/opt/tessavorn/Tessavorn", true));
  EXPECT_NE(text.str().find("\nExec=\"/opt/tessavorn/Tessavorn\" --minimized\n"), std::string::npos);
  ASSERT_TRUE(remove_autostart_entry_file().ok());
  EXPECT_FALSE(autostart_entry_exists().value());
  // Removing an entry that is already gone counts as success.
  EXPECT_TRUE(remove_autostart_entry_file().ok());
  // Any file of that name counts, whatever it holds.
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "written by someone else\n";
  EXPECT_TRUE(autostart_entry_exists().value());
}

}  // namespace
}  // namespace tv::platform
