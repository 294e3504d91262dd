#include "system/diagnostic_archive.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "events/recording_app.h"
#include "system/diagnostic_crypto.h"
#include "utils/files.h"
#include "utils/process.h"

namespace tv::system {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void age(const fs::path& file, std::chrono::hours by) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const time_t when = ::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(by).count();
  struct utimbuf times{when, when};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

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
  return listed.ok() ? lines_of(listed->out) : std::vector<std::string>{};
}

fs::path unzip_into(const fs::path& zip, const fs::path& folder) {
  auto done = run({"unzip", "-q", "-o", zip.string(), "-d", folder.string()}, 30s);
  EXPECT_TRUE(done.ok() && done->status.success()) << (done.ok() ? done->err : done.error());
  return folder;
}

class DiagnosticArchiveTest : public testing::Test {
 protected:
  fs::path logs() const { return env.app_dir() / "logs"; }

  events::test::AppEnv env;
};

TEST_F(DiagnosticArchiveTest, ExportHoldsRecentLogsRedactedSettingsAndSystemFacts) {
  env.set("COMPUTERNAME", "SUPPORT-PC");
  put(logs() / "Tessavorn.2026-01-02.log", "c2NyYW1ibGVk\n");
  put(logs() / "Tessavorn.2025-12-20.log", "old\n");
  age(logs() / "Tessavorn.2025-12-20.log", std::chrono::hours(24 * 10));
  put(logs() / "UPPER.LOG", "x");
  put(logs() / ".log", "x");
  put(logs() / "other.log", "any name ending in .log");
  put(logs() / "notes.txt", "x");
  put(env.app_dir() / "settings.json",
      R"({"token":"tok-123","theme":"dark","auth_data":"Bearer abc","password":"pw","api_key":"k","secret":"s",)"
      R"("nested":{"token":"stays"},"subscriptions":[{"url":"https://panel/sub?token=xyz","name":"main"},"plain"]})");

  auto result = build_diagnostic_archive(DiagnosticExportOptions{});
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path zip = result->file_path;
  EXPECT_EQ(zip.parent_path(), env.tmp() / "Tessavorn-diagnostic");
  EXPECT_EQ(fs::status(zip.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(zip.filename().string().starts_with("Tessavorn-diagnostic-"));
  EXPECT_EQ(zip.extension(), ".zip");
  EXPECT_EQ(result->file_size, fs::file_size(zip));
  EXPECT_FALSE(result->encrypted);
  EXPECT_NEAR(static_cast<double>(result->timestamp), static_cast<double>(::time(nullptr)), 60);

  auto names = unzip_names(zip);
  ASSERT_GE(names.size(), 3u);
  const std::vector<std::string> tail{"config/settings.json", "diagnostic.json", "metadata.json"};
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()), tail);
  std::vector<std::string> logs_in(names.begin(), names.end() - 3);
  std::sort(logs_in.begin(), logs_in.end());
  EXPECT_EQ(logs_in, (std::vector<std::string>{"logs/Tessavorn.2026-01-02.log", "logs/other.log"}));
  EXPECT_EQ(result->file_count, names.size());

  const auto out = unzip_into(zip, env.root() / "out");
  EXPECT_EQ(slurp(out / "logs" / "Tessavorn.2026-01-02.log"), "c2NyYW1ibGVk\n");
  const std::string settings = slurp(out / "config" / "settings.json");
  for (const char* secret : {"tok-123", "Bearer abc", "\"pw\"", "xyz", "api_key", "\"secret\""}) {
    EXPECT_EQ(settings.find(secret), std::string::npos) << secret << " in " << settings;
  }
  EXPECT_EQ(json::parse(settings), json::parse(R"({"nested":{"token":"stays"},"subscriptions":[)"
                                               R"({"name":"main","url":"[REDACTED]"},"plain"],"theme":"dark"})"));
  EXPECT_LT(settings.find("subscriptions"), settings.find("theme"));
  EXPECT_NE(settings.find("\n  \"nested\": {"), std::string::npos) << settings;

  const std::string diagnostic = slurp(out / "diagnostic.json");
  EXPECT_EQ(diagnostic.rfind("{\n  \"system\": {\n    \"os\": \"linux\",", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("\"hostname\": \"SUPPORT-PC\""), std::string::npos);
  EXPECT_NE(diagnostic.find("\"proxyStatus\": {\n    \"systemProxyEnabled\": false,\n    \"tunEnabled\": false,\n"
                            "    \"mixedPort\": 7890,\n    \"httpPort\": 7892,\n    \"socksPort\": 7891\n  },\n"
                            "  \"appVersion\": \"1.0.0\",\n  \"coreVersion\": null,\n  \"uptime\": null\n}"),
            std::string::npos)
      << diagnostic;
  EXPECT_FALSE(diagnostic.ends_with("\n"));
  const std::string metadata = slurp(out / "metadata.json");
  EXPECT_EQ(metadata.rfind(R"({"appVersion":"1.0.0","encrypted":false,"exportTime":")", 0), 0u) << metadata;
  EXPECT_TRUE(metadata.ends_with(R"(","logDays":7})")) << metadata;
  const std::string time = json::parse(metadata)["exportTime"];
  EXPECT_TRUE(time.size() >= 25 && (time[time.size() - 6] == '+' || time[time.size() - 6] == '-')) << time;

  // Fixed entry form: deflate, 1980-01-01 00:00, a plain file readable by all.
  auto info = run({"unzip", "-Z", "-T", zip.string()}, 30s);
  ASSERT_TRUE(info.ok());
  for (const auto& line : lines_of(info->out)) {
    if (line.find("metadata.json") == std::string::npos && line.find("diagnostic.json") == std::string::npos) continue;
    EXPECT_EQ(line.rfind("-rw-r--r--", 0), 0u) << line;
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
    EXPECT_NE(line.find(" 19800101.000000 "), std::string::npos) << line;
  }
}

TEST_F(DiagnosticArchiveTest, OptionsChooseTheEntries) {
  put(logs() / "Tessavorn.2026-01-02.log", "line\n");
  put(env.app_dir() / "settings.json", "{not json");
  struct Case {
    DiagnosticExportOptions options;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{true, true, false, 7, std::nullopt}, {"logs/Tessavorn.2026-01-02.log"}},
      {{false, true, true, 7, std::nullopt}, {"diagnostic.json", "metadata.json"}},
      {{true, false, true, 0, std::nullopt}, {"diagnostic.json", "metadata.json"}},
  };
  for (const auto& c : cases) {
    auto result = build_diagnostic_archive(c.options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(unzip_names(result->file_path), c.names);
    EXPECT_EQ(result->file_count, c.names.size());
  }
  auto nothing = build_diagnostic_archive({false, true, false, 7, std::nullopt});
  ASSERT_FALSE(nothing.ok()) << "an archive without entries is no success";
  EXPECT_TRUE(nothing.error().starts_with("Failed to finish zip: ")) << nothing.error();
}

TEST_F(DiagnosticArchiveTest, PasswordProtectedExportDecryptsBackToTheArchive) {
  put(logs() / "Tessavorn.2026-01-02.log", "line\n");
  auto result = build_diagnostic_archive({true, true, true, 7, std::string("s3cret-пароль")});
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path encrypted = result->file_path;
  EXPECT_TRUE(encrypted.string().ends_with(".zip.enc"));
  EXPECT_TRUE(result->encrypted);
  EXPECT_EQ(result->file_size, fs::file_size(encrypted));
  EXPECT_FALSE(fs::exists(encrypted.parent_path() / encrypted.stem())) << "the plain ZIP is gone";
  EXPECT_EQ(slurp(encrypted).rfind("QUORVANE-ENC-V1\n", 0), 0u);

  auto decrypted = decrypt_diagnostic_file(encrypted, "s3cret-пароль", std::nullopt);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(fs::path(*decrypted), encrypted.parent_path() / encrypted.stem());
  EXPECT_EQ(unzip_names(*decrypted),
            (std::vector<std::string>{"logs/Tessavorn.2026-01-02.log", "diagnostic.json", "metadata.json"}));
  const auto out = unzip_into(*decrypted, env.root() / "out");
  EXPECT_EQ(json::parse(slurp(out / "metadata.json"))["encrypted"], true);

  auto wrong = decrypt_diagnostic_file(encrypted, "wrong", env.root() / "wrong.zip");
  ASSERT_TRUE(wrong.ok()) << "nothing in the file tells a wrong password";
  EXPECT_EQ(fs::file_size(env.root() / "wrong.zip"), fs::file_size(*decrypted));
  auto listed = run({"unzip", "-Z1", (env.root() / "wrong.zip").string()}, 30s);
  ASSERT_TRUE(listed.ok());
  EXPECT_FALSE(listed->status.success());
}

TEST_F(DiagnosticArchiveTest, EmptyPasswordIsRefusedBeforeAnythingIsWritten) {
  auto result = build_diagnostic_archive({true, true, true, 7, std::string()});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kEmptyPasswordText);
  EXPECT_FALSE(fs::exists(diagnostic_export_dir()));
}

TEST_F(DiagnosticArchiveTest, ExportFolderIsNeverTakenOver) {
  fs::create_directories(env.root() / "elsewhere");
  fs::create_directories(env.tmp());
  fs::create_directory_symlink(env.root() / "elsewhere", diagnostic_export_dir());
  auto result = build_diagnostic_archive(DiagnosticExportOptions{});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("Failed to create temp directory: ")) << result.error();
  EXPECT_TRUE(fs::is_empty(env.root() / "elsewhere"));
}

TEST_F(DiagnosticArchiveTest, NoApplicationDirectoryFailsEvenWithoutLogs) {
  app::reset_global_app_handle_for_tests();
  auto result = build_diagnostic_archive({false, false, true, 7, std::nullopt});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Cannot determine data directory");
}

TEST(RedactSettingsTest, TopLevelSecretsOnly) {
  EXPECT_EQ(redact_settings_json("not json"), std::nullopt);
  EXPECT_EQ(redact_settings_json(R"([{"token":"t"}])"), "[\n  {\n    \"token\": \"t\"\n  }\n]");
  EXPECT_EQ(redact_settings_json(R"({"b":1,"a":{"secret":"x"},"subscriptions":{"url":"u"}})"),
            "{\n  \"a\": {\n    \"secret\": \"x\"\n  },\n  \"b\": 1,\n  \"subscriptions\": {\n    \"url\": \"u\"\n  }\n}");
}

}  // namespace
}  // namespace tv::system
