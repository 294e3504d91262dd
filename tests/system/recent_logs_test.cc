/*
 * Checks reading back the tail of the newest log. Single lines are unscrambled first, then whole
 * files are put under a private logs folder and read through recent_log_lines, and last comes the
 * command that finds folder and key by itself. The test lines are made with the logger's own
 * scramble_line, so writer and reader are held to the same format.
 */
#include "system/recent_logs.h"

#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/log_file.h"
#include "events/recording_app.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;

const std::string kKey(32, '\x5a');

// The temporary stream closes at the end of its statement, so the text is on disk before a read
// follows. Call set_mtime after this, since writing renews the modification time.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void set_mtime(const fs::path& file, time_t when) {
  struct utimbuf times{when, when};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

std::string scrambled(const std::string& text) { return log::scramble_line(text, kKey); }

class RecentLogsTest : public testing::Test {
 protected:
  fs::path folder() const { return env.root() / "logs"; }
  Result<std::string> read(std::uint64_t n = kDefaultRecentLines) { return recent_log_lines(folder(), kKey, n); }
  test::PrivateEnv env;
};

TEST_F(RecentLogsTest, LinesComeBackReadableWhateverTheirState) {
  EXPECT_EQ(unscramble_log_line(scrambled(R"({"msg":"hello"})"), kKey), R"({"msg":"hello"})");
  EXPECT_EQ(unscramble_log_line("  " + scrambled("padded") + "\t", kKey), "padded");
  EXPECT_EQ(unscramble_log_line("plain text line", kKey), "plain text line");
  // Blank input comes back empty, while text that cannot be unscrambled keeps even its outer
  // spaces.
  EXPECT_EQ(unscramble_log_line("   ", kKey), "");
  // Trimming covers Unicode spaces too: an ideographic space before the text, a no-break space and
  // a carriage return after it.
  EXPECT_EQ(unscramble_log_line("\u3000" + scrambled("wide") + "\u00a0\r", kKey), "wide");
  EXPECT_EQ(unscramble_log_line("\u3000\u2028 ", kKey), "");
  const std::string cut = scrambled("a line the logger was still writing").substr(0, 13);
  EXPECT_EQ(unscramble_log_line(cut, kKey), cut);
  EXPECT_EQ(unscramble_log_line(" not base64 ", kKey), " not base64 ") << "kept untrimmed";
}

TEST_F(RecentLogsTest, TailOfTheNewestFile) {
  std::string content;
  // Odd lines end in \r\n and even ones in \n, so both endings must be stripped before
  // unscrambling.
  for (int i = 1; i <= 250; ++i) content += scrambled("line " + std::to_string(i)) + (i % 2 ? "\r\n" : "\n");
  put(folder() / "Tessavorn.2026-01-01.log", content);
  put(folder() / "Tessavorn.2026-01-02.log", scrambled("older file") + "\n");
  // The later date in the name gets a modification time one day back, so the choice must rest on
  // the time and not on the name.
  set_mtime(folder() / "Tessavorn.2026-01-02.log", ::time(nullptr) - 86400);
  auto all = read();
  ASSERT_TRUE(all.ok()) << all.error();
  // With 250 lines and a default of 200, the first one kept is 250 - 200 + 1 = 51. Joining 200
  // lines takes 199 newlines, with none at the end.
  EXPECT_EQ(all->rfind("line 51\n", 0), 0u);
  EXPECT_TRUE(all->ends_with("\nline 250"));
  EXPECT_EQ(std::count(all->begin(), all->end(), '\n'), 199);
  EXPECT_EQ(*read(2), "line 249\nline 250");
  EXPECT_EQ(*read(0), "");
}

TEST_F(RecentLogsTest, ShortFilesBlankAndPlainLines) {
  put(folder() / "Tessavorn.2026-01-05.log", scrambled("one") + "\n   \nplain words\n" + scrambled("last"));
  EXPECT_EQ(*read(10), "one\n\nplain words\nlast");
}

TEST_F(RecentLogsTest, OnlyLogFileNamesCount) {
  put(folder() / "Tessavorn.2026-01-05.txt", "x");
  put(folder() / "other.2026-01-05.log", "x");
  // Differs from an accepted name only in its first letter, so the match is case-sensitive.
  put(folder() / "tessavorn.2026-01-05.log", "x");
  put(folder() / "notes", "x");
  auto none = read();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "未找到日志文件");
  put(folder() / "Tessavorn.x.log", scrambled("found"));
  set_mtime(folder() / "Tessavorn.x.log", 1000);
  EXPECT_EQ(*read(), "found");
}

TEST_F(RecentLogsTest, FolderProblems) {
  auto missing = read();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "读取日志目录失败: No such file or directory (os error 2)");
  fs::create_directories(folder());
  EXPECT_EQ(read().error(), "未找到日志文件");
  // These bytes are not valid UTF-8; the whole read fails instead of passing them on.
  put(folder() / "Tessavorn.bad.log", "\xff\xfe\n");
  EXPECT_TRUE(read().error().starts_with("读取日志文件失败: ")) << read().error();
}

TEST_F(RecentLogsTest, TheCommandReadsTheApplicationsOwnLogsWithTheLoggersKey) {
  events::test::AppEnv app_env;
  const auto logs = app_env.app_dir() / "logs";
  put(logs / "Tessavorn.2026-02-03.log", log::scramble_line("from the logger", log::log_key()) + "\n");
  auto text = copy_recent_logs(kDefaultRecentLines);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "from the logger");
}

}  // namespace
}  // namespace tv::system
