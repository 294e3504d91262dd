/*
 * Drives the settings commands through a dispatcher in a private application folder and checks
 * both the replies and the YAML files left behind. A write stores a complete record in
 * settings.yaml and leaves the previous content in settings.yaml.bak, so many tests write first,
 * note both files and compare them after the next call. Arguments are decoded first and the
 * resulting record is validated next; a failure at either stage must leave the files alone. The
 * last tests cover patches from several threads and calls made before the application handle is
 * set.
 */
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/settings_commands.h"
#include "config/settings_json.h"
#include "config/settings_yaml.h"
#include "state/app_env.h"
#include "utils/files.h"

namespace tv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Helpers come in three strengths: call returns the raw reply, ok expects success and failure
// expects an error.
class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() : dispatcher_(state_) {
    // Clears the language setting of the host, so the default language is en-US wherever the tests
    // run. It must come before the first settings read, which creates the defaults.
    env_.set_lang(std::nullopt);
    register_settings_commands(dispatcher_);
  }

  app::Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call_sync(name, std::move(args), app_);
  }
  // Failure is recorded without stopping the test, and a null value is returned in its place. The
  // conversion to json sorts object keys, so results compare by content and not by order.
  json ok(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? json(*reply) : json();
  }
  // The reverse of ok: an unexpected success is reported with its content and gives an empty
  // string.
  std::string failure(const std::string& name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_FALSE(reply) << name << " answered " << (reply ? reply->dump() : "");
    return reply ? std::string() : reply.error();
  }

  fs::path main_file() const { return env_.app_dir() / "settings.yaml"; }
  fs::path backup_file() const { return env_.app_dir() / "settings.yaml.bak"; }
  // An unreadable or absent file gives nullopt, so two absent files compare as equal. Tests that
  // claim a file is unchanged therefore create it first.
  std::optional<std::string> contents(const fs::path& path) const {
    auto bytes = read_file(path);
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
  }
  // Goes through the settings writer, so expected values have the same field names and forms as a
  // reply.
  static json defaults_json() { return json::parse(config::write_user_settings(config::default_user_settings())); }

  // Built first, since the state and the dispatcher should see the private folder from the start.
  test::AppEnv env_;
  app::AppState state_;
  app::Dispatcher dispatcher_;
  std::shared_ptr<app::AppHandle> app_ = std::make_shared<test::QuietAppHandle>();
};

TEST_F(SettingsCommands, FirstStartAnswersAndStoresTheDefaults) {
  const json reply = ok("get_settings");
  EXPECT_EQ(reply, defaults_json());
  EXPECT_EQ(reply["proxy"]["bypass_list"].size(), 21u);
  EXPECT_EQ(reply["ui"]["window_state"]["x"], nullptr);
  EXPECT_EQ(reply["ui"]["window_state"]["y"], nullptr);
  EXPECT_EQ(reply["general"]["language"], "en-US");
  // Reads the file itself: get_settings on an empty folder also writes the defaults it answers
  // with.
  auto stored = config::read_user_settings_yaml(*contents(main_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, config::default_user_settings());
}

TEST_F(SettingsCommands, RepliesKeepTheRecordKeyOrder) {
  // Uses call and not ok, because the conversion in ok would sort the keys and hide the order
  // under test. Sorted, auto_connect would come before language.
  auto reply = call("get_settings");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump().rfind(R"({"general":{"language":"en-US","theme_mode":"system",)", 0), 0u) << reply->dump();
}

TEST_F(SettingsCommands, ChineseLangGivesAChineseDefault) {
  // Set before the first read, because the language is taken when the defaults are created.
  env_.set_lang("zh_CN.UTF-8");
  EXPECT_EQ(ok("get_settings")["general"]["language"], "zh-CN");
}

TEST_F(SettingsCommands, SaveStoresTheWholeRecordAndKeepsTheBackup) {
  // Makes a file that differs from the defaults, so the backup and the loss of ui.mode can both be
  // seen.
  ok("patch_settings", {{"patch", {{"ui", {{"mode", "professional"}}}}}});
  const auto before = contents(main_file());
  EXPECT_EQ(ok("save_settings", {{"settings", {{"proxy", {{"mixed_port", 7891}}}}}}), nullptr);
  // The backup holds the bytes of the main file from just before the save.
  EXPECT_EQ(contents(backup_file()), before);
  json expected = defaults_json();
  expected["proxy"]["mixed_port"] = 7891;
  EXPECT_EQ(ok("get_settings"), expected);  // ui.mode went back to its default: the record is stored whole
}

TEST_F(SettingsCommands, SaveRejectsBadArgumentsBeforeTouchingAnything) {
  // In the third case mode and allow_lan are both wrong, yet the error is about allow_lan: json
  // keeps keys sorted, so the reader meets it before mode. In the fourth, 70000 is above 65535,
  // the largest u16.
  const std::pair<json, std::string> cases[] = {
      {json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {{{"settings", nullptr}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct UserSettings"},
      {{{"settings", {{"proxy", {{"mode", 1}, {"allow_lan", "yes"}}}}}},
       "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a boolean"},
      {{{"settings", {{"proxy", {{"mixed_port", 70000}}}}}},
       "invalid args `settings` for command `save_settings`: invalid value: integer `70000`, expected u16"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(failure("save_settings", args), text);
  // Even the folder is absent, so decoding failed before anything was prepared on disk.
  EXPECT_FALSE(fs::exists(env_.app_dir()));
}

TEST_F(SettingsCommands, SaveOfAnInvalidRecordChangesNoFile) {
  // Two saves are needed: the first creates the main file and the second gives it a backup. The
  // second also shows that an empty array is accepted as a record.
  ok("save_settings", {{"settings", json::object()}});
  ok("save_settings", {{"settings", json::array()}});
  const auto main_before = contents(main_file());
  const auto backup_before = contents(backup_file());
  // The record decodes well and fails in validation, so the text names the field and has no
  // "invalid args" prefix.
  EXPECT_EQ(failure("save_settings", {{"settings", {{"general", {{"language", "fr-FR"}}}}}}),
            "general.language: 无效的语言: fr-FR");
  EXPECT_EQ(contents(main_file()), main_before);
  EXPECT_EQ(contents(backup_file()), backup_before);
}

TEST_F(SettingsCommands, PatchChangesOneFieldAndKeepsTheRest) {
  ok("patch_settings", {{"patch", {{"ui", {{"mode", "professional"}}}, {"tun", {{"mtu", 1500}}}}}});
  // The reply to a patch is the whole merged record, including ui.mode and tun.mtu from the
  // earlier patch.
  const json reply = ok("patch_settings", {{"patch", {{"proxy", {{"mixed_port", 7891}}}}}});
  json expected = defaults_json();
  expected["ui"]["mode"] = "professional";
  expected["tun"]["mtu"] = 1500;
  expected["proxy"]["mixed_port"] = 7891;
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(ok("get_settings"), expected);
}

TEST_F(SettingsCommands, PatchThatFailsValidationChangesNoFile) {
  // The second patch leaves 7892 in the main file and 7891 in the backup, so a stray write to
  // either would be noticed.
  ok("patch_settings", {{"patch", {{"proxy", {{"mixed_port", 7891}}}}}});
  ok("patch_settings", {{"patch", {{"proxy", {{"mixed_port", 7892}}}}}});
  const auto main_before = contents(main_file());
  const auto backup_before = contents(backup_file());
  // 9090 is the controller port in use, and the two ports may not be equal. The rule spans two
  // fields, so the message is filed under proxy and not under mixed_port.
  EXPECT_EQ(failure("patch_settings", {{"patch", {{"proxy", {{"mixed_port", 9090}}}}}}),
            "proxy: 混合端口与控制器端口不能相同");
  EXPECT_EQ(failure("patch_settings", {{"patch", {{"proxy", {{"mixed_port", 0}}}}}}),
            "proxy.mixed_port: 混合端口不能为 0");
  EXPECT_EQ(failure("patch_settings", {{"patch", nullptr}}),
            "invalid args `patch` for command `patch_settings`: invalid type: null, expected struct SettingsPatch");
  EXPECT_EQ(contents(main_file()), main_before);
  EXPECT_EQ(contents(backup_file()), backup_before);
}

TEST_F(SettingsCommands, ExportThenImportRoundTrips) {
  ok("patch_settings", {{"patch", {{"general", {{"theme_mode", "dark"}}}, {"ui", {{"window_state", {{"x", -5}}}}}}}});
  const json exported = ok("export_settings");
  ASSERT_TRUE(exported.is_string());
  const std::string text = exported.get<std::string>();
  // The export is indented by two spaces and keeps the record order. The check on the last
  // character shows that no newline follows it.
  EXPECT_EQ(text.rfind("{\n  \"general\": {\n    \"language\": \"en-US\",\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  const json current = ok("get_settings");
  EXPECT_EQ(json::parse(text), current);

  // Goes back to the defaults first, so the import has to restore the values instead of finding
  // them still there.
  ok("reset_settings");
  EXPECT_EQ(ok("import_settings", {{"json", text}}), current);
  EXPECT_EQ(ok("get_settings"), current);
}

TEST_F(SettingsCommands, ImportReportsTheReadersMessageWithItsPlace) {
  EXPECT_EQ(failure("import_settings", {{"json", R"({"general":{},"general":{}})"}}),
            "Failed to parse settings: duplicate field `general` at line 1 column 23");
  EXPECT_EQ(failure("import_settings", {{"json", "{\n  \"proxy\": {\"mixed_port\": \"7890\"}\n}"}}),
            "Failed to parse settings: invalid type: string \"7890\", expected u16 at line 2 column 32");
  EXPECT_EQ(failure("import_settings", {{"json", "{} x"}}), "Failed to parse settings: trailing characters at line 1 column 4");
  // This text parses, so the error comes from validation and carries no position.
  EXPECT_EQ(failure("import_settings", {{"json", R"({"proxy":{"mixed_port":0}})"}}), "proxy.mixed_port: 混合端口不能为 0");
  EXPECT_EQ(failure("import_settings"),
            "invalid args `json` for command `import_settings`: command import_settings missing required key json");
  EXPECT_FALSE(fs::exists(main_file()));
}

TEST_F(SettingsCommands, ResetStoresTheDefaultsAndKeepsTheOldFile) {
  ok("patch_settings", {{"patch", {{"general", {{"language", "ja-JP"}}}}}});
  const auto before = contents(main_file());
  // The reply is the stored default record, so a caller need not read the settings again.
  EXPECT_EQ(ok("reset_settings"), defaults_json());
  EXPECT_EQ(contents(backup_file()), before);
}

// No settings call comes before, so the export must cope with an empty folder.
TEST_F(SettingsCommands, ExportWithoutFilesAnswersTheDefaults) {
  const json exported = ok("export_settings");
  EXPECT_EQ(json::parse(exported.get<std::string>()), defaults_json());
}

TEST_F(SettingsCommands, WindowStateIsKeptInTheSettings) {
  EXPECT_EQ(ok("get_window_state"),
            json::parse(R"({"width":1000,"height":700,"x":null,"y":null,"maximized":false,"fullscreen":false})"));
  ok("patch_settings", {{"patch", {{"ui", {{"mode", "professional"}}}}}});
  const auto before = contents(main_file());
  // Only x and maximized are given; width and height come back with their default values.
  EXPECT_EQ(ok("save_window_state", {{"state", {{"x", -40}, {"maximized", true}}}}), nullptr);
  EXPECT_EQ(contents(backup_file()), before);
  EXPECT_EQ(ok("get_window_state"),
            json::parse(R"({"width":1000,"height":700,"x":-40,"y":null,"maximized":true,"fullscreen":false})"));
  // The window state is replaced and not merged: an empty object turns maximized off again.
  // Settings outside it, such as ui.mode, stay.
  ok("save_window_state", {{"state", json::object()}});
  EXPECT_EQ(ok("get_window_state")["maximized"], false);
  EXPECT_EQ(ok("get_settings")["ui"]["mode"], "professional");
  EXPECT_EQ(failure("save_window_state", {{"state", {{"width", -1}}}}),
            "invalid args `state` for command `save_window_state`: invalid value: integer `-1`, expected u32");
}

TEST_F(SettingsCommands, ConcurrentPatchesAreAllKept) {
  // Eight patches for eight different fields, some in the same section. If reading, merging and
  // writing were not one step, two threads could start from the same record and the later write
  // would lose the other's field.
  const std::vector<json> patches = {
      {{"general", {{"auto_launch", true}}}}, {{"general", {{"silent_start", true}}}},
      {{"general", {{"auto_connect", true}}}}, {{"proxy", {{"allow_lan", true}}}},
      {{"tun", {{"enable", true}}}},           {{"ui", {{"sidebar_collapsed", true}}}},
      {{"proxy", {{"ipv6", false}}}},          {{"ui", {{"show_group_icon", false}}}},
  };
  std::vector<std::future<app::Reply>> replies;
  // Three rounds give 24 calls. Repeated patches write the same value, so the final record does
  // not depend on the order in which they run.
  for (int round = 0; round < 3; ++round) {
    for (const auto& patch : patches) {
      // The async policy forces separate threads; the default policy could defer the calls and run
      // them one by one. The patch is captured by copy, so a task does not depend on the loop
      // variable.
      replies.push_back(std::async(std::launch::async, [this, patch] {
        return dispatcher_.call_sync("patch_settings", {{"patch", patch}}, app_);
      }));
    }
  }
  // Waits for all calls, so the record read next is the final one.
  for (auto& r : replies) EXPECT_TRUE(r.get());
  const json s = ok("get_settings");
  EXPECT_EQ(s["general"]["auto_launch"], true);
  EXPECT_EQ(s["general"]["silent_start"], true);
  EXPECT_EQ(s["general"]["auto_connect"], true);
  EXPECT_EQ(s["proxy"]["allow_lan"], true);
  EXPECT_EQ(s["tun"]["enable"], true);
  EXPECT_EQ(s["ui"]["sidebar_collapsed"], true);
  EXPECT_EQ(s["proxy"]["ipv6"], false);
  EXPECT_EQ(s["ui"]["show_group_icon"], false);
}

TEST_F(SettingsCommands, BeforeSetupEveryCommandSaysSo) {
  // The folder for the settings is found through the global application handle, so without it
  // these commands must fail with a clear text and not fall back to another place.
  app::reset_global_app_handle_for_tests();
  for (const char* name : {"get_settings", "reset_settings", "export_settings", "get_window_state"}) {
    EXPECT_EQ(failure(name), "Cannot determine config directory") << name;
  }
}

}  // namespace
}  // namespace tv::commands
