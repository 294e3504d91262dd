/*
 * Drives the settings manager against real files in a private directory and checks what a load or
 * a store leaves on disk, in memory, in the log and in the notices shown to the user. A load takes
 * settings.yaml if it is usable, otherwise the backup, otherwise the defaults, and tries to write
 * the result back. A store validates first, then copies the old file to the backup, then replaces
 * the main file. The logger and the notice list are shared by the whole process, so tests that
 * look at them reset them first.
 */
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "config/settings_manager.h"
#include "config/settings_notices.h"
#include "config/settings_yaml.h"
#include "state/app_env.h"
#include "utils/files.h"

namespace tv::config {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives nullopt, so a missing file can be compared directly with an
// optional expected text.
std::optional<std::string> contents(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

// The ASSERT macros need a void function and leave only this helper, so a failure here is recorded
// while the calling test runs on.
void put(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(ensure_dir(path.parent_path(), 0700));
  ASSERT_TRUE(write_file_atomic(path, text, 0600));
}

// The result is dereferenced without a check, so pass only records that the YAML writer accepts.
std::string yaml_of(const UserSettings& s) { return *write_user_settings_yaml(s); }

// The settings records of the log, as "LEVEL message".
class LogCapture {
 public:
  // The logger is global, so any earlier one is dropped before this one is set up; keep one
  // capture alive at a time. Scrambling is off because records() parses each line as plain JSON.
  explicit LogCapture(const fs::path& dir) : dir_(dir) {
    log::reset_logger_for_tests();
    log::LogConfig config;
    config.log_dir = dir;
    config.scrambled = false;
    EXPECT_TRUE(log::init_logger(config));
  }
  ~LogCapture() { log::reset_logger_for_tests(); }

  // Reads the files afresh on each call and so sees what has been logged up to then.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line);
        // Keeps only targets that begin with the settings module's name, so records from other
        // parts of the program cannot upset the exact counts in the tests.
        if (record["target"].get<std::string>().rfind("tessavorn::config", 0) != 0) continue;
        out.push_back(record["level"].get<std::string>() + " " + record["fields"]["message"].get<std::string>());
      }
    }
    return out;
  }

 private:
  fs::path dir_;
};

class SettingsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set_lang(std::nullopt); }
  fs::path main_file() const { return env_.app_dir() / "settings.yaml"; }
  fs::path backup_file() const { return env_.app_dir() / "settings.yaml.bak"; }
  // Each call gives a manager that has loaded nothing yet, so calling it twice in a test imitates
  // a restart: what carries over is on disk or global. It needs a known config directory, as the
  // result is dereferenced unchecked.
  SettingsManager manager() const { return *new_settings_manager(); }

  test::AppEnv env_;
};

TEST_F(SettingsManagerTest, FirstLoadWritesTheDefaults) {
  LogCapture logs(env_.tmp() / "logs");
  SettingsManager m = manager();
  auto loaded = m.load_user_settings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, default_user_settings());
  EXPECT_EQ(contents(main_file()), yaml_of(default_user_settings()));
  // There was no earlier file to copy, so the first write makes no backup.
  EXPECT_FALSE(fs::exists(backup_file()));
  // A missing file is the normal first start and is not worth a warning.
  EXPECT_TRUE(logs.records().empty());
}

// The log entries are compared as prefixes, so a row can stop before the parser's own wording
// begins.
struct Fallback {
  const char* name;
  std::optional<std::string> main;    // content of settings.yaml, none for no file
  std::optional<std::string> backup;  // content of settings.yaml.bak
  std::vector<std::string> log;       // beginnings of the records, in order
  const char* chosen;                 // "main", "backup" or "defaults"
};

TEST_F(SettingsManagerTest, BadFilesFallBackToTheBackupThenToTheDefaults) {
  UserSettings stored = default_user_settings();
  stored.proxy.mixed_port = 7001;
  UserSettings saved = default_user_settings();
  saved.proxy.mixed_port = 7002;
  const std::string good_main = yaml_of(stored);
  const std::string good_backup = yaml_of(saved);
  const std::string warn_main = "WARN Failed to load settings from main file: ";
  const std::string warn_backup = "WARN Failed to load settings from backup: ";
  const std::string from_backup = "INFO Loaded settings from backup file";

  // The backup is consulted only when settings.yaml exists but is unusable: in the second row
  // there is no main file, and the defaults win over a good backup with port 7002. Files that
  // parse but break a rule, such as port 0 or mode "expert", are treated like broken ones, and a
  // backup has to pass the same checks.
  const Fallback cases[] = {
      {"good main", good_main, good_backup, {}, "main"},
      {"no main, good backup", std::nullopt, good_backup, {}, "defaults"},
      {"zero port", "proxy:\n  mixed_port: 0\n", good_backup,
       {warn_main + "proxy.mixed_port: 混合端口不能为 0", from_backup}, "backup"},
      {"wrong type", "proxy:\n  mixed_port: abc\n", good_backup, {warn_main + "proxy.mixed_port: invalid type", from_backup},
       "backup"},
      {"duplicate key", "proxy: {}\nproxy: {}\n", good_backup, {warn_main + "duplicate field `proxy`", from_backup},
       "backup"},
      {"port out of range", "proxy:\n  controller_port: 70000\n", good_backup,
       {warn_main + "proxy.controller_port: invalid value: integer `70000`", from_backup}, "backup"},
      {"null section", "general: null\n", good_backup, {warn_main + "general: invalid type: unit value", from_backup},
       "backup"},
      {"not UTF-8", "general:\n  language: \xff\n", good_backup, {warn_main + app::AppError::config_not_found(main_file().string() + ": ").display(), from_backup},
       "backup"},
      {"unparsable, no backup", "proxy: [1\n", std::nullopt, {warn_main}, "defaults"},
      {"both bad", "proxy: [1\n", "ui:\n  mode: expert\n",
       {warn_main, warn_backup + "ui.mode: 无效的 UI 模式: expert"}, "defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the files of the previous row, the backup above all, would decide the outcome
    // of the next.
    fs::remove_all(env_.app_dir());
    if (c.main) put(main_file(), *c.main);
    if (c.backup) put(backup_file(), *c.backup);
    // Each row logs to its own folder because records() reads every file in the folder it is
    // given.
    LogCapture logs(env_.tmp() / ("logs-" + std::string(c.name)));

    SettingsManager m = manager();
    auto loaded = m.load_user_settings();
    ASSERT_TRUE(loaded);
    const std::string chosen = c.chosen;
    const UserSettings expected = chosen == "main" ? stored : chosen == "backup" ? saved : default_user_settings();
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(m.settings(), expected);
    // A good main file must keep its bytes, while a fallback is written back in the writer's own
    // form, so that the next load finds a usable file.
    EXPECT_EQ(contents(main_file()), chosen == "main" ? *c.main : yaml_of(expected));
    // Loading never changes the backup; where a row has none, both sides are nullopt.
    EXPECT_EQ(contents(backup_file()), c.backup);

    const auto records = logs.records();
    // Stops here on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(records.size(), c.log.size()) << (records.empty() ? "" : records.front());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].rfind(c.log[i], 0), 0u) << records[i];
    }
  }
}

// The files kept beside settings.yaml, by name.
std::vector<fs::path> kept_files(const fs::path& dir) {
  // The iterator throws on a missing directory, so call this only once something has been written
  // there.
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("settings.yaml.broken-")) out.push_back(entry.path());
  }
  return out;
}

TEST_F(SettingsManagerTest, AFileWithAMistakeIsKeptBesideItAndThePageIsTold) {
  UserSettings saved = default_user_settings();
  saved.proxy.mixed_port = 7002;
  // The last rows are not broken YAML: blanks, comments or misspelt names simply contain no known
  // section. They still count as mistakes, because the write-back would otherwise replace the
  // user's text without a trace.
  const struct {
    const char* name;
    std::string text;
  } mistakes[] = {
      {"a missing colon", "general:\n  language en\nproxy:\n  mixed_port: 7001\n"},
      {"a tab", "proxy:\n\tmixed_port: 7001\n"},
      {"a wrong type", "proxy:\n  mixed_port: seven\n"},
      {"a duplicate key", "proxy:\n  mixed_port: 7001\n  mixed_port: 7003\n"},
      {"a duplicate section", "proxy: {}\nproxy: {}\n"},
      {"an unclosed list", "general:\n  bypass: [a, b\n"},
      {"an unclosed quote", "general:\n  language: \"en\n"},
      {"a wrong indentation", "proxy:\n  mixed_port: 7001\n   allow_lan: true\n"},
      {"a zero port", "proxy:\n  mixed_port: 0\n"},
      {"a port out of range", "proxy:\n  controller_port: 70000\n"},
      {"an unknown mode", "ui:\n  mode: expert\n"},
      {"a list for a section", "proxy:\n  - mixed_port: 7001\n"},
      {"a null section", "general: null\n"},
      {"bytes that are not UTF-8", "general:\n  language: \xff\n"},
      {"two documents", "proxy: {}\n---\nui: {}\n"},
      {"a scalar for the whole file", "just some words\n"},
      {"blanks only", "  \n\n"},
      {"comments only", "# proxy:\n#   mixed_port: 7001\n"},
      {"a misspelt section only", "porxy:\n  mixed_port: 7001\n"},
      {"no section but other keys", "mixed_port: 7001\ntheme: dark\n"},
      {"an empty mapping", "{}\n"},
      {"a null document", "~\n"},
  };
  for (bool with_backup : {true, false}) {
    for (const auto& c : mistakes) {
      SCOPED_TRACE(std::string(c.name) + (with_backup ? ", with a backup" : ", no backup"));
      fs::remove_all(env_.app_dir());
      // Notices outlive a manager, so without the reset the list would grow with each case and the
      // checks for one notice with id 1 would fail.
      reset_settings_notices_for_tests();
      put(main_file(), c.text);
      if (with_backup) put(backup_file(), yaml_of(saved));
      auto loaded = manager().load_user_settings();
      ASSERT_TRUE(loaded);
      const UserSettings expected = with_backup ? saved : default_user_settings();
      EXPECT_EQ(*loaded, expected);
      EXPECT_EQ(contents(main_file()), yaml_of(expected));
      const auto kept = kept_files(env_.app_dir());
      // Must hold before kept[0] is used below.
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(contents(kept[0]), c.text) << "the user's text, byte for byte";
      // The file may hold private settings, so the kept copy has to be readable by its owner
      // alone, like the file it was made from.
      EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms(0600));
      const auto notices = settings_notices();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0]["id"], 1);
      EXPECT_EQ(notices[0]["outcome"], with_backup ? "from_backup" : "defaults");
      EXPECT_EQ(notices[0]["file"], main_file().string());
      EXPECT_EQ(notices[0]["kept"], kept[0].string());
      EXPECT_FALSE(notices[0]["reason"].get<std::string>().empty());
      // The next load reads the file written back: nothing more is kept or told.
      ASSERT_TRUE(manager().load_user_settings());
      EXPECT_EQ(kept_files(env_.app_dir()).size(), 1u);
      // Comparing the whole list catches an altered notice as well as an added one.
      EXPECT_EQ(settings_notices(), notices);
    }
  }
}

TEST_F(SettingsManagerTest, AnEmptyFileTakesTheBackupAndOnlyAnEmptyFileIsNotKept) {
  UserSettings saved = default_user_settings();
  saved.ui.mode = "professional";
  reset_settings_notices_for_tests();
  put(main_file(), "");
  put(backup_file(), yaml_of(saved));
  auto loaded = manager().load_user_settings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, saved);
  EXPECT_EQ(contents(main_file()), yaml_of(saved));
  EXPECT_TRUE(kept_files(env_.app_dir()).empty());
  const auto notices = settings_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["outcome"], "from_backup");
  // An empty file has no text to preserve, so the user is told about the backup but no kept file
  // is named.
  EXPECT_EQ(notices[0]["kept"], nullptr);

  // Without a backup an empty file holds nothing to lose: the defaults, without a word.
  fs::remove(backup_file());
  put(main_file(), "");
  ASSERT_TRUE(manager().load_user_settings());
  EXPECT_EQ(contents(main_file()), yaml_of(default_user_settings()));
  // The list still holds just the notice of the first load, which shows that the second one added
  // none.
  EXPECT_EQ(settings_notices(), notices);
}

TEST_F(SettingsManagerTest, AFileThatCannotBeKeptIsNotWrittenOver) {
  reset_settings_notices_for_tests();
  ASSERT_TRUE(ensure_dir(main_file(), 0700));  // settings.yaml is a folder: it cannot be read, so not kept
  // This file would be lost if the folder were removed or replaced, so its content proves that the
  // folder was left alone.
  put(main_file() / "inside", "mine");
  auto loaded = manager().load_user_settings();
  ASSERT_TRUE(loaded);
  // The load still succeeds: the program can run on the defaults in memory even though they are
  // not written to disk.
  EXPECT_EQ(*loaded, default_user_settings());
  EXPECT_EQ(contents(main_file() / "inside"), "mine");
  EXPECT_TRUE(kept_files(env_.app_dir()).empty());
  const auto notices = settings_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["outcome"], "left_as_it_was");
  EXPECT_EQ(notices[0]["kept"], nullptr);
  // Met again, it is not told again.
  ASSERT_TRUE(manager().load_user_settings());
  EXPECT_EQ(settings_notices(), notices);
}

TEST_F(SettingsManagerTest, AFailedWriteBackStillAnswersTheBackup) {
  UserSettings saved = default_user_settings();
  saved.ui.mode = "professional";
  ASSERT_TRUE(ensure_dir(main_file(), 0700));  // settings.yaml is a folder: unreadable and not replaceable
  put(backup_file(), yaml_of(saved));
  auto loaded = manager().load_user_settings();
  ASSERT_TRUE(loaded);
  // A usable backup counts as a successful load even when the main file cannot be restored from
  // it.
  EXPECT_EQ(*loaded, saved);
  EXPECT_TRUE(fs::is_directory(main_file()));
}

TEST_F(SettingsManagerTest, LoadFailsWhenTheDefaultsCannotBeWritten) {
  // A plain file stands where a directory is needed, so creating the config directory below it
  // fails with "Not a directory", error 20 on Linux, even for a user with full rights.
  put(env_.config_home() / "blocker", "x");
  env_.set("XDG_CONFIG_HOME", (env_.config_home() / "blocker").string());
  auto loaded = manager().load_user_settings();
  // With neither file present the defaults have to be written, and here a failure to do so is
  // passed on to the caller instead of being swallowed.
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().code(), "E3003");
  EXPECT_EQ(loaded.error().display().rfind("Failed to create config directory: Not a directory (os error 20)", 0), 0u)
      << loaded.error().display();
}

TEST_F(SettingsManagerTest, StoreKeepsThePreviousFileAsTheBackup) {
  LogCapture logs(env_.tmp() / "logs");
  SettingsManager m = manager();
  UserSettings first = default_user_settings();
  first.proxy.mixed_port = 7891;
  ASSERT_TRUE(m.store_user_settings(first));
  EXPECT_FALSE(fs::exists(backup_file()));
  EXPECT_EQ(m.settings(), first);
  UserSettings second = first;
  second.tun.enable = true;
  ASSERT_TRUE(m.store_user_settings(second));
  // The backup is always one store behind: after first (port 7891) and second (tun enabled), it
  // holds first.
  EXPECT_EQ(contents(backup_file()), yaml_of(first));
  EXPECT_EQ(contents(main_file()), yaml_of(second));
  EXPECT_EQ(logs.records(), (std::vector<std::string>{"INFO Settings saved successfully", "INFO Settings saved successfully"}));

  // The copy to the backup does not parse the old file, so even broken text is carried over
  // unchanged.
  put(main_file(), "not: [valid\n");
  ASSERT_TRUE(m.store_user_settings(first));
  EXPECT_EQ(contents(backup_file()), "not: [valid\n");
}

TEST_F(SettingsManagerTest, InvalidRecordsTouchNothing) {
  LogCapture logs(env_.tmp() / "logs");
  // This text is valid but shorter than what the writer produces, so even a rewrite with equal
  // meaning would be noticed.
  put(main_file(), "ui:\n  mode: professional\n");
  put(backup_file(), "old");
  SettingsManager m = manager();
  UserSettings bad = default_user_settings();
  bad.proxy.controller_port = 0;
  auto stored = m.store_user_settings(bad);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "proxy.controller_port: 控制器端口不能为 0");
  EXPECT_EQ(contents(main_file()), "ui:\n  mode: professional\n");
  EXPECT_EQ(contents(backup_file()), "old");
  // The rejected record must not reach the memory of the manager either, which still holds the
  // defaults because nothing was loaded.
  EXPECT_EQ(m.settings(), default_user_settings());
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(SettingsManagerTest, AFailedBackupCopyDoesNotStopTheStore) {
  put(main_file(), yaml_of(default_user_settings()));
  // A folder at the backup's path makes the copy fail. The new settings matter more than the
  // backup, so the store goes on.
  ASSERT_TRUE(ensure_dir(backup_file(), 0700));
  UserSettings next = default_user_settings();
  next.ui.sidebar_collapsed = true;
  ASSERT_TRUE(manager().store_user_settings(next));
  EXPECT_EQ(contents(main_file()), yaml_of(next));
}

TEST_F(SettingsManagerTest, ANewManagerHoldsTheDefaults) {
  UserSettings other = default_user_settings();
  other.general.theme_mode = "dark";
  put(main_file(), yaml_of(other));
  // Creating a manager does not read the file; the "dark" theme appears only through a load.
  EXPECT_EQ(manager().settings(), default_user_settings());
  auto loaded = load_settings();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->general.theme_mode, "dark");
}

TEST_F(SettingsManagerTest, NoConfigDirectoryBeforeSetup) {
  // Removes the global state from which the config directory is found, so all three ways in must
  // report the error instead of choosing some other path.
  app::reset_global_app_handle_for_tests();
  auto made = new_settings_manager();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "Cannot determine config directory");
  EXPECT_EQ(settings_manager().error(), "Cannot determine config directory");
  EXPECT_EQ(load_settings().error(), "Cannot determine config directory");
}

TEST_F(SettingsManagerTest, KillDuringRepeatedSavesNeverLeavesAnUnreadableFile) {
  // The kill comes 5, 12, 19, 26 and 33 ms after the child's signal, so that it can hit different
  // points of a save.
  for (int round = 0; round < 5; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child never leaves its loop and ends only by the kill, so it cannot run on into the test
    // framework's code.
    const pid_t pid = ::fork();
    if (pid == 0) {
      SettingsManager m = manager();
      UserSettings s = default_user_settings();
      for (unsigned i = 0;; ++i) {
        // Ports stay within 10000 to 14999, so they are never 0 or the controller's 9090 and each
        // record passes validation.
        s.proxy.mixed_port = static_cast<std::uint16_t>(10000 + i % 5000);
        // The list varies between 50 and 79 entries, so successive files differ in length and a
        // half-written one is likely not to parse.
        s.proxy.bypass_list.assign(50 + i % 30, "host-" + std::to_string(i));
        (void)m.store_user_settings(s);
        // The first store makes the main file and the second copies it to the backup, so the
        // signal waits for i == 1. The negation before the void cast silences the warning about an
        // ignored result.
        if (i == 1) (void)!::write(ready[1], "r", 1);  // both files exist from here on
      }
    }
    char byte = 0;
    // Blocks until the child has signalled, so the delay is counted from a moment when both files
    // exist.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::usleep(5'000 + round * 7'000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    SettingsManager m = manager();
    // Reads each file directly, since a full load would hide a damaged main file by falling back
    // to the backup.
    EXPECT_TRUE(m.read_settings_file(main_file())) << "round " << round;
    EXPECT_TRUE(m.read_settings_file(backup_file())) << "round " << round;
  }
}

}  // namespace
}  // namespace tv::config
