/*
 * Exercises the file helpers on a real folder made new for each fixture test: atomic writes and
 * copies, reads, folder creation and the clearing of old temporary files. Besides the result, the
 * tests look at modes, at the old content after a failure, and at the number of entries left,
 * which shows a forgotten temporary file. Stale files are made by setting their times an hour back
 * with age().
 */
#include "utils/files.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tv {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable string, and the same string then
    // holds the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "tv-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // lstat describes a link itself rather than its target; the mask drops the file type and keeps
  // the permission bits.
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Hidden names are counted too, which matters because temporary files start with a dot.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

TEST(OsErrorText, HasTheSystemMessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST_F(Files, AtomicWriteReplacesContentWithExactModeAndLeavesNoTemporaryFile) {
  fs::path file = dir_ / "settings.yaml";
  // With this mask a plain create would turn 0644 into 0600. The old mask is put back before the
  // first assertion, so a failure cannot leave it on for later tests.
  mode_t old_mask = ::umask(077);
  auto first = write_file_atomic(file, "first", 0644);
  ::umask(old_mask);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(mode_of(file), 0644u);  // not narrowed by the umask
  // The length, 6 + 1 + 5 = 12, is given because a string made from the bare literal would stop at
  // the zero byte.
  ASSERT_TRUE(write_file_atomic(file, std::string("second\0bytes", 12), 0600).ok());
  EXPECT_EQ(read_file(file).value(), std::string("second\0bytes", 12));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, FailedWriteKeepsWhatWasThereAndCleansUp) {
  fs::path busy = dir_ / "busy";
  fs::create_directory(busy);
  std::ofstream(busy / "inside") << "kept";
  auto r = write_file_atomic(busy, "new", 0600);  // cannot rename a file over a non-empty folder
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EISDIR);
  EXPECT_EQ(read_file(busy / "inside").value(), "kept");
  EXPECT_EQ(entries(), 1u);

  // The parent folder is not created on the way; its absence comes back as not found.
  auto missing_dir = write_file_atomic(dir_ / "no" / "file", "x", 0600);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_TRUE(missing_dir.error().not_found());
}

TEST_F(Files, CopiesAFileWholeOrLeavesTheTargetAsItWas) {
  // 3 MiB and 17 bytes leave a short last piece for any power-of-two buffer. The pattern repeats
  // every 251 bytes, so a block copied to the wrong place would not match.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(write_file_atomic(dir_ / "source", bytes, 0644).ok());
  const fs::path target = dir_ / "target";
  ASSERT_TRUE(copy_file_atomic(dir_ / "source", target, 0600).ok());
  EXPECT_EQ(read_file(target).value(), bytes);
  EXPECT_EQ(mode_of(target), 0600u);

  // Both failing copies aim at the existing target, whose bytes are compared again afterwards.
  auto missing = copy_file_atomic(dir_ / "absent", target, 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  auto folder = copy_file_atomic(dir_, target, 0600);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, EISDIR);
  EXPECT_EQ(read_file(target).value(), bytes);
  EXPECT_EQ(entries(), 2u);  // no temporary file left behind
}

// Files the kernel will not send (those of /proc) are copied by reads.
TEST_F(Files, CopyIntoADescriptorTakesFilesTheKernelCannotSend) {
  // O_TMPFILE gives a file without a name in the folder, which vanishes when it is closed.
  const int out = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_TRUE(copy_file_into("/proc/self/status", out).ok());
  char head[5] = {};
  // pread names its own offset, so it reads from the start although the copy has moved the
  // descriptor's position.
  ASSERT_EQ(::pread(out, head, 5, 0), 5);
  EXPECT_EQ(std::string(head, 5), "Name:");
  ::close(out);
}

TEST_F(Files, ReadTellsNotFoundApartFromOtherErrors) {
  auto missing = read_file(dir_ / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // Linux lets a folder be opened for reading and fails at the read, so this error comes from a
  // later step than the missing file's.
  auto folder = read_file(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().not_found());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");

  std::ofstream(dir_ / "plain") << "";
  auto under_file = read_file(dir_ / "plain" / "child");
  ASSERT_FALSE(under_file.ok());
  EXPECT_FALSE(under_file.error().not_found());  // ENOTDIR is not "absent"
}

TEST_F(Files, EnsureDirCreatesParentsWithTheModeAndRefusesFiles) {
  fs::path nested = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(ensure_dir(nested, 0700).ok());
  // The parents made on the way get the requested mode too, not just the last folder.
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_TRUE(ensure_dir(nested, 0755).ok());  // existing folder left as it is
  EXPECT_EQ(mode_of(nested), 0700u);

  std::ofstream(dir_ / "file") << "x";
  auto r = ensure_dir(dir_ / "file", 0700);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOTDIR);
}

TEST_F(Files, PrivateDirRefusesLinksAndForeignFolders) {
  fs::path own = dir_ / "own";
  ASSERT_TRUE(ensure_private_dir(own).ok());
  EXPECT_EQ(mode_of(own), 0700u);
  // Widens the folder to 0740; a second call must bring our own folder back to 0700, whereas
  // ensure_dir leaves an existing mode alone.
  fs::permissions(own, fs::perms::owner_all | fs::perms::group_read);
  ASSERT_TRUE(ensure_private_dir(own).ok());
  EXPECT_EQ(mode_of(own), 0700u);

  // The link leads to a folder that would pass by itself, so the refusal is for the link.
  fs::create_directory_symlink(own, dir_ / "link");
  auto link = ensure_private_dir(dir_ / "link");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().code, ENOTDIR);

  // Giving a folder to another user needs root; under an ordinary account this part is skipped.
  if (::geteuid() == 0) {
    fs::path foreign = dir_ / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto r = ensure_private_dir(foreign);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EACCES);
  }
}


// Sets a file's modification time an hour back (before this test process started).
void age(const fs::path& p) {
  // The first entry is the access time, the second the modification time. With the no-follow flag
  // a link is aged itself and its target left alone.
  timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The stream is closed at the end of the statement, so no late write can renew a time that age()
// sets afterwards.
void spill(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A temporary name is a dot, the target's name, a dot, sixteen lower-case hex digits and ".tmp". A
// file must match all of it, be a regular file and be old to be removed.
TEST_F(Files, StaleTemporariesOfOurOwnNamingAreRemoved) {
  const fs::path target = dir_ / "settings.yaml";
  const std::string stale = ".settings.yaml.0123456789abcdef.tmp";
  const std::string stale2 = ".settings.yaml.fedcba9876543210.tmp";
  spill(dir_ / stale, "secret");
  spill(dir_ / stale2, "secret");
  // Not ours, or not stale: each stays.
  const std::string kept[] = {
      ".settings.yaml.0123456789ABCDEF.tmp",   // upper case: not our naming
      ".settings.yaml.0123456789abcde.tmp",    // 15 digits
      ".settings.yaml.0123456789abcdef.tmp~",  //
      "settings.yaml.0123456789abcdef.tmp",    // no leading dot
      ".other.yaml.0123456789abcdef.tmp",      // another file's
      ".settings.yaml.tmp",
  };
  for (const auto& name : kept) spill(dir_ / name, "x");
  const fs::path victim = dir_ / "victim";
  spill(victim, "do not touch");
  // The link and the folder have fitting names and old times, so their kind alone must save them.
  const std::string link = ".settings.yaml.1111111111111111.tmp";
  fs::create_symlink(victim, dir_ / link);
  const std::string folder = ".settings.yaml.2222222222222222.tmp";
  fs::create_directory(dir_ / folder);
  // Runs once everything that should look old exists; the fresh file is made after it and keeps
  // its current time.
  for (const auto& entry : fs::directory_iterator(dir_)) age(entry.path());
  const std::string fresh = ".settings.yaml.3333333333333333.tmp";  // a write in flight right now
  spill(dir_ / fresh, "new");

  EXPECT_EQ(remove_stale_temporaries(target), 2u);
  EXPECT_FALSE(fs::exists(dir_ / stale));
  EXPECT_FALSE(fs::exists(dir_ / stale2));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir_ / link));
  EXPECT_EQ(read_file(victim).value(), "do not touch");
  EXPECT_TRUE(fs::is_directory(dir_ / folder));
  EXPECT_TRUE(fs::exists(dir_ / fresh));
  // A second sweep finds nothing, so the first took all it could.
  EXPECT_EQ(remove_stale_temporaries(target), 0u);
}

// The second file is just as old and well named as the first, yet it stays: this path has already
// been swept in this process.
TEST_F(Files, StaleTemporariesAreClearedOncePerPathAndProcess) {
  const fs::path target = dir_ / "runtime.yaml";
  const fs::path first = dir_ / ".runtime.yaml.aaaaaaaaaaaaaaaa.tmp";
  const fs::path second = dir_ / ".runtime.yaml.bbbbbbbbbbbbbbbb.tmp";
  spill(first, "x");
  age(first);
  remove_stale_temporaries_once(target);
  EXPECT_FALSE(fs::exists(first));
  spill(second, "x");
  age(second);
  remove_stale_temporaries_once(target);
  EXPECT_TRUE(fs::exists(second));
}

// Here any file name may stand between the dots, even one with a leading dot of its own, as in
// "..window-state.json"; "..0123456789abcdef.tmp" has nothing there and stays.
TEST_F(Files, EveryTemporaryNameInAFolderOfOurOwnIsSwept) {
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".custom_rules.json.0123456789abcdef.tmp", true},
      {"..window-state.json.0123456789abcdef.tmp", true},
      {".geoip.metadb.fedcba9876543210.tmp", true},
      {".Tessavorn-diagnostic-20260102_030405.zip.enc.00000000000000ff.tmp", true},
      {temporary_path_for(dir_ / "a b.yaml").filename().string(), true},
      {"..0123456789abcdef.tmp", false},          // no name
      {".x.0123456789ABCDEF.tmp", false},         // upper case
      {".x.0123456789abcdef.tmp.bak", false},     //
      {"x.0123456789abcdef.tmp", false},          // no leading dot
      {".x.tmp12345", false},                     //
      {"settings.yaml", false},
  };
  for (const auto& c : cases) {
    spill(dir_ / c.name, "x");
    age(dir_ / c.name);
  }
  const fs::path fresh = temporary_path_for(dir_ / "settings.yaml");  // a write in flight
  spill(fresh, "new");
  // Counted from the table, so a new row needs no number changed here.
  std::size_t expected = 0;
  for (const auto& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(remove_stale_temporaries_in(dir_), expected);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(fresh));
}

// Unlike write_file_atomic, write_file_new fails with EEXIST when the name is taken and leaves the
// first content in place.
TEST_F(Files, ANewFileNeverReplacesAnother) {
  const fs::path target = dir_ / "archive.zip";
  ASSERT_TRUE(write_file_new(target, "first", 0600));
  auto again = write_file_new(target, "second", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(read_file(target).value(), "first");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // This local hides the fixture's entries() within the test.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays";
}

}  // namespace
}  // namespace tv
