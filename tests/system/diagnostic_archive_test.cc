/*
 * The fixture tests lay out logs and settings in an application directory, call
 * build_diagnostic_archive and judge the outcome by the returned record and the files on disk. The
 * builder is given options but no paths, so the fixture's environment has to be in place before
 * the call. Contents are read back with the external unzip program, so the archive is not checked
 * by the code that wrote it. Encrypted exports first go through decrypt_diagnostic_file. The last
 * test checks redact_settings_json alone, which other tests use to compute the settings entry they
 * expect.
 */
#include "system/diagnostic_archive.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "config/settings.h"
#include "config/settings_json.h"
#include "config/settings_yaml.h"
#include "events/recording_app.h"
#include "system/diagnostic_crypto.h"
#include "utils/files.h"
#include "utils/process.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, just like an empty file, so a test that must
// tell the two apart asks fs::exists first.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the code under test reads it.
  std::ofstream(file, std::ios::binary) << text;
}

// Sets access and modification time back from now, so an age limit can be tested without waiting.
// It has to run after put, because writing the file would make it new again.
void age(const fs::path& file, std::chrono::hours by) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const time_t when = ::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(by).count();
  struct utimbuf times{when, when};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// A line feed at the end of the text adds no empty last element, so the size of the result is the
// number of listed entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Debian's unzip: the entry names, in archive order.
std::vector<std::string> unzip_names(const fs::path& zip) {
  auto listed = run({"unzip", "-Z1", zip.string()}, 30s);
  EXPECT_TRUE(listed.ok() && listed->status.success()) << (listed.ok() ? listed->err : listed.error());
  // EXPECT_TRUE records a failure but does not leave the function, so the result is tested again
  // before it is dereferenced.
  return listed.ok() ? lines_of(listed->out) : std::vector<std::string>{};
}

// The -o switch overwrites without asking, so unzip cannot stop at a prompt. Files from an earlier
// extraction stay in the folder, which is why a loop needs a new folder for each archive.
fs::path unzip_into(const fs::path& zip, const fs::path& folder) {
  auto done = run({"unzip", "-q", "-o", zip.string(), "-d", folder.string()}, 30s);
  EXPECT_TRUE(done.ok() && done->status.success()) << (done.ok() ? done->err : done.error());
  return folder;
}

// GoogleTest constructs a new fixture object for each test, so no test sees the files or
// environment of another.
class DiagnosticArchiveTest : public testing::Test {
 protected:
  fs::path logs() const { return env.app_dir() / "logs"; }

  events::test::AppEnv env;
};

TEST_F(DiagnosticArchiveTest, ExportHoldsRecentLogsRedactedSettingsAndSystemFacts) {
  env.set("COMPUTERNAME", "SUPPORT-PC");
  // The date in the name does not decide: this file was modified just now, so it counts as recent
  // whenever the test runs.
  put(logs() / "Tessavorn.2026-01-02.log", "c2NyYW1ibGVk\n");
  put(logs() / "Tessavorn.2025-12-20.log", "old\n");
  // Ten days lie outside the default window of 7 days, which metadata.json reports as logDays, so
  // this log must be missing from the archive.
  age(logs() / "Tessavorn.2025-12-20.log", std::chrono::hours(24 * 10));
  // This file and the next must stay out. The match on the ending is case sensitive, and
  // std::filesystem treats ".log" as a stem without an extension.
  put(logs() / "UPPER.LOG", "x");
  put(logs() / ".log", "x");
  put(logs() / "other.log", "any name ending in .log");
  put(logs() / "notes.txt", "x");
  // The settings as the store wrote them, plus keys someone added by hand (the store skips those).
  config::UserSettings settings_record = config::default_user_settings();
  settings_record.general.theme_mode = "dark";
  const std::string stored = config::write_user_settings_yaml(settings_record).value();
  put(env.app_dir() / "settings.yaml", stored + "token: tok-123\nauth_data: Bearer abc\n");
  // A file of the older name is not the settings.
  put(env.app_dir() / "settings.json", R"({"token":"tok-json"})");

  auto result = build_diagnostic_archive(DiagnosticExportOptions{});
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path zip = result->file_path;
  EXPECT_EQ(zip.parent_path(), env.tmp() / "Tessavorn-diagnostic");
  // The mask drops the set-id and sticky bits. What is left must be exactly 0700, so other users
  // can neither list nor enter the folder.
  EXPECT_EQ(fs::status(zip.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(zip.filename().string().starts_with("Tessavorn-diagnostic-"));
  EXPECT_EQ(zip.extension(), ".zip");
  EXPECT_EQ(result->file_size, fs::file_size(zip));
  EXPECT_FALSE(result->encrypted);
  EXPECT_NEAR(static_cast<double>(result->timestamp), static_cast<double>(::time(nullptr)), 60);

  auto names = unzip_names(zip);
  // This has to stop the test: with fewer than three names, names.end() - 3 would point before the
  // beginning of the vector.
  ASSERT_GE(names.size(), 3u);
  const std::vector<std::string> tail{"config/settings.json", "diagnostic.json", "metadata.json"};
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), tail);
  std::vector<std::string> logs_in(names.begin(), names.end() - 3);
  // Directory iteration has no specified order, so the logs are compared sorted. Only their place
  // before the three fixed entries is checked as it stands.
  std::sort(logs_in.begin(), logs_in.end());
  EXPECT_EQ(logs_in, (std::vector<std::string>{"logs/Tessavorn.2026-01-02.log", "logs/other.log"}));
  EXPECT_EQ(result->file_count, names.size());

  const auto out = unzip_into(zip, env.root() / "out");
  EXPECT_EQ(slurp(out / "logs" / "Tessavorn.2026-01-02.log"), "c2NyYW1ibGVk\n");
  const std::string settings = slurp(out / "config" / "settings.json");
  // The expected text is computed from the record and not from the YAML on disk, so the keys added
  // by hand must have vanished on the way.
  EXPECT_EQ(settings, redact_settings_json(config::write_user_settings(settings_record)));
  EXPECT_NE(settings.find("\"theme_mode\": \"dark\""), std::string::npos) << settings;
  for (const char* secret : {"tok-123", "Bearer abc", "token", "tok-json"}) {
    EXPECT_EQ(settings.find(secret), std::string::npos) << secret << " in " << settings;
  }

  const std::string diagnostic = slurp(out / "diagnostic.json");
  // Searching backwards from position 0 can only match at the start, so a result of 0 means that
  // the text has this prefix.
  EXPECT_EQ(diagnostic.rfind("{\n  \"system\": {\n    \"os\": \"linux\",", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("\"hostname\": \"SUPPORT-PC\""), std::string::npos);
  EXPECT_NE(diagnostic.find("\"proxyStatus\": {\n    \"systemProxyEnabled\": false,\n    \"tunEnabled\": false,\n"
                            "    \"mixedPort\": 0,\n    \"httpPort\": 0,\n    \"socksPort\": 0\n  },\n"
                            "  \"appVersion\": \"1.0.0\",\n  \"coreVersion\": null,\n  \"uptime\": null\n}"),
            std::string::npos)
      << diagnostic;
  EXPECT_FALSE(diagnostic.ends_with("\n"));
  const std::string metadata = slurp(out / "metadata.json");
  EXPECT_EQ(metadata.rfind(R"({"appVersion":"1.0.0","encrypted":false,"exportTime":")", 0), 0u) << metadata;
  EXPECT_TRUE(metadata.ends_with(R"(","logDays":7})")) << metadata;
  const std::string time = json::parse(metadata)["exportTime"];
  // The time must end in a numeric offset, not in Z. In "2026-01-02T03:04:05+01:00", 25 characters
  // long, the sign is at index 19, which is size - 6. The size test comes first because a shorter
  // text could make that index wrap around.
  EXPECT_TRUE(time.size() >= 25 && (time[time.size() - 6] == '+' || time[time.size() - 6] == '-')) << time;

  // Fixed entry form: deflate, 1980-01-01 00:00, a plain file readable by all.
  auto info = run({"unzip", "-Z", "-T", zip.string()}, 30s);
  ASSERT_TRUE(info.ok());
  for (const auto& line : lines_of(info->out)) {
    // The listing also has header and total lines, and those are skipped along with the log and
    // settings entries.
    if (line.find("metadata.json") == std::string::npos && line.find("diagnostic.json") == std::string::npos) continue;
    EXPECT_EQ(line.rfind("-rw-r--r--", 0), 0u) << line;
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
    // The -T switch prints times as yyyymmdd.hhmmss. 1980-01-01 is the earliest date the ZIP time
    // field can hold.
    EXPECT_NE(line.find(" 19800101.000000 "), std::string::npos) << line;
  }
}

TEST_F(DiagnosticArchiveTest, OptionsChooseTheEntries) {
  put(env.app_dir() / "settings.yaml", config::write_user_settings_yaml(config::default_user_settings()).value());
  put(logs() / "Tessavorn.2026-01-02.log", "line\n");
  struct Case {
    DiagnosticExportOptions options;
    std::vector<std::string> names;
  };
  // The positional flags select logs, settings and system facts, and the last of these brings both
  // diagnostic.json and metadata.json. A limit of 0 days leaves out even the log written a moment
  // ago, so the third case lists none.
  const Case cases[] = {
      {{true, false, false, 7, std::nullopt}, {"logs/Tessavorn.2026-01-02.log"}},
      {{false, true, true, 7, std::nullopt}, {"config/settings.json", "diagnostic.json", "metadata.json"}},
      {{true, false, true, 0, std::nullopt}, {"diagnostic.json", "metadata.json"}},
  };
  for (const auto& c : cases) {
    auto result = build_diagnostic_archive(c.options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(unzip_names(result->file_path), c.names);
    EXPECT_EQ(result->file_count, c.names.size());
  }
  auto nothing = build_diagnostic_archive({false, false, false, 7, std::nullopt});
  ASSERT_FALSE(nothing.ok()) << "an archive without entries is no success";
  EXPECT_TRUE(nothing.error().starts_with("Failed to finish zip: ")) << nothing.error();
}

TEST_F(DiagnosticArchiveTest, PasswordProtectedExportDecryptsBackToTheArchive) {
  put(env.app_dir() / "settings.yaml", config::write_user_settings_yaml(config::default_user_settings()).value());
  put(logs() / "Tessavorn.2026-01-02.log", "line\n");
  auto result = build_diagnostic_archive({true, true, true, 7, std::string("s3cret-пароль")});
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path encrypted = result->file_path;
  EXPECT_TRUE(encrypted.string().ends_with(".zip.enc"));
  EXPECT_TRUE(result->encrypted);
  EXPECT_EQ(result->file_size, fs::file_size(encrypted));
  // stem() removes just the last extension, so "x.zip.enc" becomes "x.zip", the name the plain
  // archive would have. Decryption without an output path, below, writes to that same name.
  EXPECT_FALSE(fs::exists(encrypted.parent_path() / encrypted.stem())) << "the plain ZIP is gone";
  EXPECT_EQ(slurp(encrypted).rfind("QUORVANE-ENC-V1\n", 0), 0u);

  auto decrypted = decrypt_diagnostic_file(encrypted, "s3cret-пароль", std::nullopt);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(fs::path(*decrypted), encrypted.parent_path() / encrypted.stem());
  EXPECT_EQ(unzip_names(*decrypted),
            (std::vector<std::string>{"logs/Tessavorn.2026-01-02.log", "config/settings.json", "diagnostic.json",
                                      "metadata.json"}));
  const auto out = unzip_into(*decrypted, env.root() / "out");
  // The metadata is sealed inside the ZIP before encryption, so the flag must already be set when
  // the entry is written.
  EXPECT_EQ(json::parse(slurp(out / "metadata.json"))["encrypted"], true);

  auto wrong = decrypt_diagnostic_file(encrypted, "wrong", env.root() / "wrong.zip");
  ASSERT_TRUE(wrong.ok()) << "nothing in the file tells a wrong password";
  // The transform replaces each byte by one other byte, so a wrong password still gives a file of
  // the right length, only with other contents.
  EXPECT_EQ(fs::file_size(env.root() / "wrong.zip"), fs::file_size(*decrypted));
  auto listed = run({"unzip", "-Z1", (env.root() / "wrong.zip").string()}, 30s);
  // A good result here means that unzip ran. That it could not read the file shows in its exit
  // status, checked next.
  ASSERT_TRUE(listed.ok());
  EXPECT_FALSE(listed->status.success());
}

// The builder falls back to the backup when the main file cannot be read, but it must not repair
// anything: in the second case the broken main file has to be left as it was.
TEST_F(DiagnosticArchiveTest, TheSettingsEntryIsTheStoredFileOrItsBackupAsSortedJson) {
  const auto with_port = [](std::uint16_t port) {
    config::UserSettings s = config::default_user_settings();
    s.proxy.mixed_port = port;
    return s;
  };
  const auto yaml = [](const config::UserSettings& s) { return config::write_user_settings_yaml(s).value(); };
  const auto entry = [](const config::UserSettings& s) { return redact_settings_json(config::write_user_settings(s)); };
  const fs::path main_file = env.app_dir() / "settings.yaml";
  const fs::path backup = env.app_dir() / "settings.yaml.bak";
  struct Case {
    const char* name;
    // No value means that the file does not exist, which is a different case from a file with
    // unusable text.
    std::optional<std::string> main_text, backup_text;
    std::optional<std::string> entry;
  } cases[] = {
      {"the file", yaml(with_port(7001)), yaml(with_port(7002)), entry(with_port(7001))},
      {"a broken file: its backup", "general: [not, settings", yaml(with_port(7002)), entry(with_port(7002))},
      {"a broken file and no backup: no entry", "general: [not, settings", std::nullopt, std::nullopt},
      {"no file yet: no entry", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Files of the previous case would otherwise leak into this one. fs::remove just returns false
    // when there is nothing to delete.
    fs::remove(main_file);
    fs::remove(backup);
    if (c.main_text) put(main_file, *c.main_text);
    if (c.backup_text) put(backup, *c.backup_text);
    // System facts are requested so that the archive has entries even when the settings are left
    // out. Otherwise the cases without an entry would fail as empty archives.
    auto result = build_diagnostic_archive({false, true, true, 7, std::nullopt});
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    const auto names = unzip_names(result->file_path);
    const bool listed = std::find(names.begin(), names.end(), "config/settings.json") != names.end();
    ASSERT_EQ(listed, c.entry.has_value()) << c.name;
    if (c.entry) {
      // The loop variable is a reference into the array, so the pointer difference is the case's
      // index. Each case gets its own folder and cannot read a settings.json extracted earlier.
      const auto out = unzip_into(result->file_path, env.root() / ("out-" + std::to_string(&c - cases)));
      const std::string text = slurp(out / "config" / "settings.json");
      EXPECT_EQ(text, *c.entry) << c.name;
      // Keys sorted at every level, as the JSON reader would write them back.
      EXPECT_EQ(json::parse(text).dump(2), text) << c.name;
    }
    // Exporting changes no settings file.
    EXPECT_EQ(fs::exists(main_file) ? std::optional(slurp(main_file)) : std::nullopt, c.main_text) << c.name;
    // Absence is compared as well: a backup that was not there before must not have been created.
    EXPECT_EQ(fs::exists(backup) ? std::optional(slurp(backup)) : std::nullopt, c.backup_text) << c.name;
  }
}

TEST_F(DiagnosticArchiveTest, ExportsInOneSecondEachKeepTheirOwnFile) {
  put(logs() / "Tessavorn.2026-01-02.log", "line\n");
  struct Case {
    std::optional<std::string> password;
    std::string suffix;
  } cases[] = {{std::nullopt, ".zip"}, {std::nullopt, ".zip"}, {"pw", ".zip.enc"},
               {"pw", ".zip.enc"}, {std::nullopt, ".zip"}, {"pw", ".zip.enc"}};
  std::vector<DiagnosticExportResult> results;
  for (const auto& c : cases) {
    auto result = build_diagnostic_archive({true, true, true, 7, c.password});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->file_path.ends_with(c.suffix)) << result->file_path;
    results.push_back(*result);
  }
  std::set<std::string> paths;
  // The files are checked after the last export, so one that was replaced or deleted by a later
  // run shows up here.
  for (const auto& r : results) {
    paths.insert(r.file_path);
    ASSERT_TRUE(fs::exists(r.file_path)) << r.file_path;
    EXPECT_EQ(fs::file_size(r.file_path), r.file_size) << r.file_path;
  }
  EXPECT_EQ(paths.size(), results.size());
  // Only the archives are left: no plain ZIP of an encrypted one, no temporary file.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(diagnostic_export_dir())) {
    ++files;
    EXPECT_TRUE(paths.contains(entry.path().string())) << entry.path();
  }
  EXPECT_EQ(files, results.size());
  // Names of one second count up: "<stem>.zip", "<stem>-2.zip", ...
  const auto first = fs::path(results[0].file_path).stem().string();
  const auto second = fs::path(results[1].file_path).stem().string();
  // The clock can tick between the first two calls, so the "-2" is only demanded when both carry
  // the same timestamp.
  if (results[1].timestamp == results[0].timestamp) EXPECT_EQ(second, first + "-2");
}

TEST_F(DiagnosticArchiveTest, ConcurrentExportsNeverShareAFile) {
  put(logs() / "Tessavorn.2026-01-02.log", "line\n");
  std::vector<std::future<Result<DiagnosticExportResult>>> runs;
  for (int i = 0; i < 4; ++i) {
    // The explicit async policy gives each export its own thread. The default policy may defer the
    // call until get(), and the exports would then run one after another.
    runs.push_back(std::async(std::launch::async, [] { return build_diagnostic_archive(DiagnosticExportOptions{}); }));
  }
  std::set<std::string> paths;
  // If an assertion leaves the test early, the remaining futures still wait for their threads when
  // destroyed, which happens before the fixture removes its environment.
  for (auto& run : runs) {
    auto result = run.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(fs::exists(result->file_path));
    paths.insert(result->file_path);
  }
  EXPECT_EQ(paths.size(), 4u);
}

TEST_F(DiagnosticArchiveTest, EmptyPasswordIsRefusedBeforeAnythingIsWritten) {
  // An empty string is a password that was given but is blank, unlike std::nullopt, which asks for
  // a plain archive. It must be an error and not a silent fallback to no encryption.
  auto result = build_diagnostic_archive({true, true, true, 7, std::string()});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kEmptyPasswordText);
  EXPECT_FALSE(fs::exists(diagnostic_export_dir()));
}

TEST_F(DiagnosticArchiveTest, ExportFolderIsNeverTakenOver) {
  fs::create_directories(env.root() / "elsewhere");
  fs::create_directories(env.tmp());
  // The first argument is the target, the second the link. The export folder's name is thus
  // already taken by a link, and the builder must fail instead of writing through it.
  fs::create_directory_symlink(env.root() / "elsewhere", diagnostic_export_dir());
  auto result = build_diagnostic_archive(DiagnosticExportOptions{});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to create temp directory: ")) << result.error();
  EXPECT_TRUE(fs::is_empty(env.root() / "elsewhere"));
}

TEST_F(DiagnosticArchiveTest, NoApplicationDirectoryFailsEvenWithoutLogs) {
  // Without the global handle there is no application directory to find. The request below wants
  // neither logs nor settings, yet it must still fail.
  app::reset_global_app_handle_for_tests();
  auto result = build_diagnostic_archive({false, false, true, 7, std::nullopt});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Cannot determine data directory");
}

TEST(RedactSettingsTest, TopLevelSecretsOnly) {
  // Text that does not parse gives no value at all, so unreadable input is never passed on
  // unredacted.
  EXPECT_EQ(redact_settings_json("not json"), std::nullopt);
  EXPECT_EQ(redact_settings_json(R"([{"token":"t"}])"), "[\n  {\n    \"token\": \"t\"\n  }\n]");
  // Keys below the top level keep their values, even one called "secret". The output is sorted and
  // indented by two spaces, so "b" moves behind "a".
  EXPECT_EQ(redact_settings_json(R"({"b":1,"a":{"secret":"x"},"subscriptions":{"url":"u"}})"),
            "{\n  \"a\": {\n    \"secret\": \"x\"\n  },\n  \"b\": 1,\n  \"subscriptions\": {\n    \"url\": \"u\"\n  }\n}");
}

}  // namespace
}  // namespace tv::system
