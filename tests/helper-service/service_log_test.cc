#include "service_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "service_test_kit.h"

namespace tv::service {
namespace {

using test::TempDir;

TEST(FormatLogLine, StampsSecondsAndTag) {
  EXPECT_EQ(format_log_line(42, "[IPC] ", "Client connected"), "[42] [IPC] Client connected\n");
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

  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  set_log_path(dir / "fifo.log");
  EXPECT_FALSE(open_log_file().ok());
  log_service("into a fifo");  // returns at once instead of blocking
}

TEST(ServiceLog, MissingFolderLosesTheMessageQuietly) {
  TempDir dir;
  set_log_path(dir / "missing" / "service.log");
  log_service("lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace tv::service
