/*
 * Exercises custom rules in two layers. The first tests work on strings alone: the exact JSON
 * layout, the round trip, and what the reader accepts or refuses. The store tests then save, load
 * and delete the file in the app folder of a test::AppEnv, and check its permissions, its absence
 * and the prefix that tells a parse, read, save or serialize failure apart.
 */
#include "config/custom_rules.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "state/app_env.h"

namespace tv::config {
namespace {

// The layout is compared byte for byte: two-space indent, one item per line, [] for an empty list
// and no newline at the end. Non-ASCII text stays as it is, while quotes and newlines are escaped.
TEST(CustomRulesFile, HasTheFixedLayout) {
  const CustomRules rules{{"DOMAIN,intranet.corp,DIRECT"}, {"DOMAIN-KEYWORD,tracker,REJECT"}, {"ads.example.com"}};
  EXPECT_EQ(write_custom_rules_json(rules).value(), test::config_fixture("custom_rules.json"));
  EXPECT_EQ(write_custom_rules_json({}).value(), "{\n  \"prepend\": [],\n  \"append\": [],\n  \"delete\": []\n}");
  EXPECT_EQ(write_custom_rules_json({{"中\"\n"}, {}, {}}).value(),
            "{\n  \"prepend\": [\n    \"中\\\"\\n\"\n  ],\n  \"append\": [],\n  \"delete\": []\n}");
}

// Without quotes, several of these would read as a boolean, a number, null or a mapping. The empty
// string and the outer spaces must survive too.
TEST(CustomRulesFile, TextsThatLookLikeOtherValuesRoundTrip) {
  const CustomRules rules{{"true", "0123", "a: b", "x\ny"}, {"", " padded "}, {"null"}};
  EXPECT_EQ(read_custom_rules_json(write_custom_rules_json(rules).value()).value(), rules);
}

struct ReadCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: reads
};

TEST(CustomRulesFile, ReadingRules) {
  // delete may be left out and unknown keys are ignored, but prepend and append are required. The
  // array form gives the lists by position. Expected errors are fragments, so the words around
  // them are free to change.
  const std::vector<ReadCase> cases = {
      {"no delete", R"({"prepend": [], "append": ["a"]})", nullptr},
      {"extra key", R"({"prepend": [], "append": [], "x": 1})", nullptr},
      {"array form", R"([["p"], ["a"]])", nullptr},
      {"missing append", R"({"prepend": []})", "missing field `append`"},
      {"duplicate", R"({"prepend": [], "prepend": [], "append": []})", "duplicate field `prepend`"},
      {"number in list", R"({"prepend": [1], "append": []})", "invalid type"},
      {"trailing text", R"({"prepend": [], "append": []} x)", "trailing characters"},
      {"not an object", "3", "struct CustomRules"},
  };
  for (const auto& c : cases) {
    auto rules = read_custom_rules_json(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(rules.ok()) << c.name << ": " << rules.error();
    } else {
      // ASSERT leaves the test here, so error() below is read from a failed result.
      ASSERT_FALSE(rules.ok()) << c.name;
      EXPECT_NE(rules.error().find(c.error), std::string::npos) << c.name << ": " << rules.error();
    }
  }
}

// A missing file loads as empty rules and can be deleted without error, so callers need no
// existence check.
TEST(CustomRulesStore, SaveLoadAndDelete) {
  test::AppEnv env;
  std::filesystem::create_directories(env.app_dir());
  EXPECT_EQ(load_custom_rules().value(), CustomRules{});
  // The repeated "A" shows that duplicates are kept.
  const CustomRules rules{{"P"}, {"A", "A"}, {"D"}};
  ASSERT_TRUE(store_custom_rules(rules).ok());
  EXPECT_EQ(load_custom_rules().value(), rules);
  struct stat info {};
  ASSERT_EQ(::stat((env.app_dir() / "custom_rules.json").c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves the permission bits, here read and write for
  // the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(delete_custom_rules().ok());
  EXPECT_FALSE(std::filesystem::exists(env.app_dir() / "custom_rules.json"));
  EXPECT_TRUE(delete_custom_rules().ok());
}

TEST(CustomRulesStore, AFailedSaveKeepsThePreviousFile) {
  test::AppEnv env;
  const auto path = env.app_dir() / "custom_rules.json";
  test::spill(path, test::config_fixture("custom_rules.json"));
  // The byte 0xff cannot occur in UTF-8, so the rules cannot be serialized and the file must keep
  // its old bytes. The space after \xff ends the hex escape.
  auto unwritable = store_custom_rules({{"bad \xff utf-8"}, {}, {}});
  ASSERT_FALSE(unwritable.ok());
  EXPECT_TRUE(unwritable.error().starts_with("Failed to serialize custom rules: ")) << unwritable.error();
  EXPECT_EQ(test::slurp(path), test::config_fixture("custom_rules.json"));
}

TEST(CustomRulesStore, UnreadableFilesReportTheirFault) {
  test::AppEnv env;
  const auto path = env.app_dir() / "custom_rules.json";
  test::spill(path, R"({"prepend": []})");
  auto bad = load_custom_rules();
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Failed to parse custom rules: missing field `append`")) << bad.error();
  std::filesystem::remove(path);
  // A folder at the file's path can neither be read as a file nor replaced by one. This forces
  // both failures without permission bits, which root would bypass.
  std::filesystem::create_directories(path);
  auto folder = load_custom_rules();
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().starts_with("Failed to read custom rules: ")) << folder.error();
  auto saved = store_custom_rules({});
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("Failed to save custom rules: ")) << saved.error();
}

}  // namespace
}  // namespace tv::config
