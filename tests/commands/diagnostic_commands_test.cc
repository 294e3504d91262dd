/*
 * Calls the diagnostic commands through a dispatcher in a test home and checks their argument
 * errors, their system facts, and the export and log copy results. The export test builds on its
 * own steps: it writes a scrambled log, exports without and then with a settings file, and
 * decrypts the archive it has just made. No core is started here, so the facts that depend on one
 * are expected to be null.
 */
#include "commands/diagnostic_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/log_file.h"
#include "config/settings.h"
#include "config/settings_yaml.h"
#include "events/recording_app.h"

namespace tv::commands {
namespace {

namespace fs = std::filesystem;
using Json = app::ReplyJson;

class DiagnosticCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_diagnostic_commands(dispatcher); }

  // The reply holds either a value or an error text. The arguments default to an empty object,
  // which is how a call without arguments is made.
  app::Reply call(const std::string& name, Json args = Json::object()) {
    return dispatcher.call_sync(name, std::move(args), env.app);
  }

  events::test::AppEnv env;
  app::AppState state;
  app::Dispatcher dispatcher{state};
};

TEST_F(DiagnosticCommandsTest, ArgumentsAreReadStrictly) {
  // Each case holds a command, its arguments and a piece of the expected error. The pieces name
  // the field or type at fault, so a refusal for another reason does not pass.
  const std::tuple<const char*, Json, const char*> cases[] = {
      {"export_diagnostic_archive", Json::object(), "`options`"},
      {"export_diagnostic_archive", Json{{"options", {{"logDays", "7"}}}}, "expected u32"},
      {"export_diagnostic_archive", Json{{"options", {{"logDays", -1}}}}, "expected u32"},
      {"export_diagnostic_archive", Json{{"options", {{"includeLogs", 1}}}}, "expected a boolean"},
      {"export_diagnostic_archive", Json{{"options", "all"}}, "struct DiagnosticExportOptions"},
      {"decrypt_diagnostic_file", Json{{"filePath", "/x.enc"}}, "`password`"},
      {"decrypt_diagnostic_file", Json{{"filePath", 1}, {"password", "p"}}, "`filePath`"},
      {"copy_recent_logs", Json{{"maxLines", -1}}, "`maxLines`"},
      {"copy_recent_logs", Json{{"maxLines", 1.5}}, "`maxLines`"},
      {"copy_recent_logs", Json{{"maxLines", "10"}}, "`maxLines`"},
  };
  for (const auto& [name, args, part] : cases) {
    auto reply = call(name, args);
    ASSERT_FALSE(reply.ok()) << name << args;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(reply.error().rfind("invalid args `", 0), 0u) << reply.error();
    EXPECT_NE(reply.error().find(part), std::string::npos) << reply.error();
  }
}

TEST_F(DiagnosticCommandsTest, FactsAndStatusReplies) {
  auto platform = call("get_platform_info");
  ASSERT_TRUE(platform.ok());
  EXPECT_EQ((*platform)["platform"], "desktop");
  // The expected value ties this test to Linux.
  EXPECT_EQ((*platform)["os"], "linux");
  auto system = call("get_system_info");
  ASSERT_TRUE(system.ok());
  EXPECT_EQ((*system)["os"], "linux");
  // Comparing the dumped text pins the key order as well as the values. In a fresh home both
  // switches are off and the three ports are 0.
  EXPECT_EQ(call("get_proxy_status")->dump(),
            R"({"systemProxyEnabled":false,"tunEnabled":false,"mixedPort":0,"httpPort":0,"socksPort":0})");
  auto info = call("get_diagnostic_info");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)["appVersion"], "1.0.0");
  EXPECT_TRUE((*info)["coreVersion"].is_null());
  EXPECT_TRUE((*info)["uptime"].is_null());
}

TEST_F(DiagnosticCommandsTest, ExportDecryptAndLogCopy) {
  const auto logs = env.app_dir() / "logs";
  fs::create_directories(logs);
  // The lines are scrambled with the log key, as the copy at the end must give back plain text.
  // The temporary stream closes with the statement, so the file is complete before the first
  // export.
  std::ofstream(logs / "Tessavorn.2026-03-04.log") << log::scramble_line("first", log::log_key()) << "\n"
                                                   << log::scramble_line("second", log::log_key()) << "\n";

  auto path = call("export_diagnostic_logs");
  ASSERT_TRUE(path.ok()) << path.error();
  ASSERT_TRUE(path->is_string());
  EXPECT_TRUE(path->get<std::string>().ends_with(".zip"));

  // A fresh home has no settings file and sends no settings entry; once the settings are stored they go along.
  auto fresh = call("export_diagnostic_archive", {{"options", Json::object()}});
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  // The log, the system facts and the metadata make 3; the settings file written next brings the
  // second archive to 4.
  EXPECT_EQ((*fresh)["fileCount"], 3);
  std::ofstream(env.app_dir() / "settings.yaml") << config::write_user_settings_yaml(config::default_user_settings()).value();

  // The password turns encryption on, and an option the command does not know is ignored.
  auto exported = call("export_diagnostic_archive", {{"options", {{"password", "pw"}, {"unknown", 1}}}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : exported->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"filePath", "fileSize", "encrypted", "fileCount", "timestamp"}));
  EXPECT_EQ((*exported)["encrypted"], true);
  // The log, the stored settings, the system facts and the metadata.
  EXPECT_EQ((*exported)["fileCount"], 4);

  const std::string encrypted = (*exported)["filePath"];
  auto decrypted = call("decrypt_diagnostic_file", {{"filePath", encrypted}, {"password", "pw"}, {"outputPath", nullptr}});
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  // With a null output path the result lands beside the archive under the same name without
  // ".enc".
  EXPECT_EQ(decrypted->get<std::string>() + ".enc", encrypted);

  EXPECT_EQ(*call("copy_recent_logs"), "first\nsecond");
  // The limit keeps the newest lines: with two lines and a limit of 1, "second" remains. A null
  // limit acts like a missing one.
  EXPECT_EQ(*call("copy_recent_logs", {{"maxLines", 1}}), "second");
  EXPECT_EQ(*call("copy_recent_logs", {{"maxLines", nullptr}}), "first\nsecond");
}

}  // namespace
}  // namespace tv::commands
