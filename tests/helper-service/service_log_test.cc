/*
 * Exercises line formatting, then the log writers against real files in a fresh temporary folder
 * for each test. The writers take no path: set_log_path chooses the destination for the calls that
 * follow, so a test must call it before logging. Results are judged from the file's bytes and its
 * mode bits, since the writers' calls report nothing here.
 */
#include "service_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "service_test_kit.h"

namespace tv::service {
namespace {

using test::TempDir;

TEST(FormatLogLine, StampsSecondsAndTag) {
  EXPECT_EQ(format_log_line(42, "[IPC] ", "Client connected"), "[42] [IPC] Client connected\n");
  // A negative time is clamped to 0, and an empty tag adds no extra space.
  EXPECT_EQ(format_log_line(-5, "", "early"), "[0] early\n");
  EXPECT_EQ(format_log_line(7, "[CORE] ", "two\nlines"), "[7] [CORE] two\nlines\n");
}

TEST(ServiceLog, CreatesThenAppendsWithEachWritersTag) {
  TempDir dir;
  set_log_path(dir / "service.log");
  log_service("first");
  log_ipc("second");
  log_core("third");
  const std::string text = test::read_text(dir / "service.log");
  // The trailing bracket shows that the next line starts directly after this one's newline.
  EXPECT_NE(text.find("] first\n["), std::string::npos);
  EXPECT_NE(text.find("] [IPC] second\n["), std::string::npos);
  EXPECT_TRUE(text.ends_with("] [CORE] third\n"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "service.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServiceLog, ALogLeftReadableByOthersIsClosedToThem) {
  TempDir dir;
  test::write_text(dir / "service.log", "[1] earlier\n");
  // Mode 0644 gives the existing file group and other read bits, which the next write must remove
  // without losing its text.
  std::filesystem::permissions(dir / "service.log", std::filesystem::perms(0644));
  set_log_path(dir / "service.log");
  log_service("later");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "service.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(test::read_text(dir / "service.log").starts_with("[1] earlier\n["));
}

TEST(ServiceLog, NeverFollowsALinkOrWritesIntoAFifo) {
  TempDir dir;
  test::write_text(dir / "target", "untouched");
  std::filesystem::create_symlink(dir / "target", dir / "link.log");
  set_log_path(dir / "link.log");
  log_service("through a link");
  EXPECT_EQ(test::read_text(dir / "target"), "untouched");

  // No reader ever opens this FIFO, so a plain blocking open for writing would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  set_log_path(dir / "fifo.log");
  EXPECT_FALSE(open_log_file().ok());
  log_service("into a fifo");  // returns at once instead of blocking
}

TEST(ServiceLog, AFullLogTurnsOverIntoOneOlderFile) {
  TempDir dir;
  const auto path = dir / "service.log";
  set_log_path(path);
  const std::string filler(90, 'x');
  // Every line exceeds 100 bytes (90 of filler plus stamp, tag, number and newline), so 2.5
  // limits' worth forces at least two turns.
  const int lines = static_cast<int>(kMaxLogBytes * 5 / 2 / 100);
  for (int i = 0; i < lines; ++i) log_ipc(std::to_string(i) + " " + filler);
  log_core("the last line");
  const std::string current = test::read_text(path);
  const std::string older = test::read_text(rotated_log_path(path.string()));
  EXPECT_LE(current.size(), kMaxLogBytes);
  EXPECT_LE(older.size(), kMaxLogBytes);
  // A line is well under 200 bytes, so a file turned over only when the next line does not fit
  // ends within that margin.
  EXPECT_GT(older.size(), kMaxLogBytes - 200);
  EXPECT_LT(current.size() + older.size(), 1'000'000u);
  EXPECT_TRUE(current.ends_with("] [CORE] the last line\n"));
  // Whole lines on both sides of the turn, the newest continuing where the older file ends.
  ASSERT_TRUE(older.starts_with("[") && older.ends_with(filler + "\n"));
  ASSERT_TRUE(current.starts_with("["));
  // Skips the six characters of the tag; stoi then stops at the space, so "[IPC] 12 xxx" gives 12.
  const auto number_after = [](const std::string& text, size_t at) { return std::stoi(text.substr(at + 6)); };
  const int last_older = number_after(older, older.rfind("[IPC] "));
  // Consecutive numbers across the two files prove the turn neither dropped nor repeated a line.
  EXPECT_EQ(number_after(current, current.find("[IPC] ")), last_older + 1);
  EXPECT_EQ(older.find("] [IPC] 0 "), std::string::npos) << "only one older file is kept";
  struct stat st {};
  ASSERT_EQ(::stat(rotated_log_path(path.string()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServiceLog, MissingFolderLosesTheMessageQuietly) {
  TempDir dir;
  set_log_path(dir / "missing" / "service.log");
  log_service("lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace tv::service
