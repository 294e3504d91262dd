/*
 * Follows the DNS override from its template through the reader to the file on disk. The template
 * must equal the fixture and also read back as the defaults in code, so the two cannot drift
 * apart. Applying an override swaps the DNS block as a whole instead of merging fields. For the
 * file, ensure comes before load: ensure writes the template when nothing is there, and load
 * treats an absent file as success without a record.
 */
#include "config/dns_override.h"

#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "state/app_env.h"

namespace tv::config {
namespace {

TEST(DnsOverrideTemplate, MatchesTheCheckedFileAndReadsBackAsTheDefaults) {
  EXPECT_EQ(dns_override_template(), test::config_fixture("dns_config.yaml"));
  auto record = read_dns_override(dns_override_template());
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->dns, default_dns_config());
  EXPECT_FALSE(record->hosts);
}

TEST(DnsOverrideTemplate, ListItemsQuoteOnlyALeadingStar) {
  // A leading * would start a YAML alias, so that item is quoted; a leading + or a later * is
  // harmless. The second argument is the indent in spaces.
  EXPECT_EQ(write_yaml_list({"*.lan", "+.x", "a*"}, 4), "    - '*.lan'\n    - +.x\n    - a*\n");
}

struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads
};

TEST(DnsOverrideReader, FollowsTheReadingRules) {
  // dns may be null or left out, but a dns mapping must have enable. Unknown keys are ignored at
  // both levels, while repeated fields and a second document are errors. A text of comments alone
  // counts as empty. Expected errors are matched as fragments.
  const std::vector<ReadCase> cases = {
      {"hosts only", "hosts:\n  a.com: 1.2.3.4\n", nullptr},
      {"null dns", "dns: ~\n", nullptr},
      {"unknown keys", "x: 1\ndns:\n  enable: true\n  proxy-server-nameserver: [a]\n", nullptr},
      {"missing enable", "dns:\n  listen: a\n", "missing field `enable`"},
      {"duplicate field", "dns:\n  enable: true\n  enable: false\n", "duplicate field `enable`"},
      {"list for a bool", "dns:\n  enable: [true]\n", "invalid type"},
      {"hosts as a list", "hosts: [a]\ndns: {enable: true}\n", "invalid type"},
      {"empty", "", "EOF while parsing a value"},
      {"comments only", "# x\n", "EOF while parsing a value"},
      {"two documents", "dns: {enable: true}\n---\nx: 1\n", "more than one document"},
      {"scalar top", "3\n", "struct DnsOverrideConfig"},
      {"scalar dns", "dns: 3\n", "struct DnsConfig"},
      {"scalar filter", "dns: {enable: true, fallback-filter: 3}\n", "struct FallbackFilter"},
  };
  for (const auto& c : cases) {
    auto record = read_dns_override(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(record.ok()) << c.name << ": " << record.error();
    } else {
      ASSERT_FALSE(record.ok()) << c.name;
      EXPECT_NE(record.error().find(c.error), std::string::npos) << c.name << ": " << record.error();
    }
  }
}

TEST(DnsOverrideApply, ReplacesTheWholeBlock) {
  MihomoConfig config;
  config.dns = default_dns_config();
  // An override with hosts but no dns block leaves the existing DNS block untouched.
  apply_dns_override(config, read_dns_override("hosts: {a: b}\n").value());
  EXPECT_EQ(config.dns, default_dns_config());
  // A block holding just enable: false wipes out the other defaults. The result equals a fresh
  // DnsConfig, whose enable starts as false.
  apply_dns_override(config, read_dns_override("dns:\n  enable: false\n").value());
  DnsConfig only_enable;
  EXPECT_EQ(config.dns, only_enable);
}

TEST(DnsOverrideFile, IsWrittenOnceFromTheTemplateAndThenRead) {
  test::AppEnv env;
  const auto path = env.app_dir() / "dns_config.yaml";
  auto ensured = ensure_dns_override_file();
  ASSERT_TRUE(ensured.ok()) << ensured.error().display();
  EXPECT_EQ(*ensured, path);
  EXPECT_EQ(test::slurp(path), dns_override_template());
  // This text differs from the template, so finding its listen address later proves that the
  // second ensure did not write over it.
  test::spill(path, "dns:\n  enable: true\n  listen: 127.0.0.1:53\n");
  ASSERT_TRUE(ensure_dns_override_file().ok());
  auto loaded = load_dns_override();
  ASSERT_TRUE(loaded.ok());
  // Two levels are checked before use: whether a file was found, and whether it had a dns block.
  ASSERT_TRUE(*loaded && (*loaded)->dns);
  EXPECT_EQ((*loaded)->dns->listen, "127.0.0.1:53");
}

TEST(DnsOverrideFile, MissingFolderOrBadFiles) {
  test::AppEnv env;
  const auto path = env.app_dir() / "dns_config.yaml";
  // Nothing has been written yet, so the result is ok but empty.
  auto none = load_dns_override();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // The flow list is never closed, which makes this a syntax error rather than a wrong type.
  test::spill(path, "dns: [\n");
  auto bad = load_dns_override();
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().display().starts_with("Failed to parse DNS config: ")) << bad.error().display();
  std::filesystem::remove(path);
  // A folder at the path is enough for ensure, which succeeds without writing; the fault appears
  // in load, which has to read it.
  std::filesystem::create_directories(path);
  EXPECT_TRUE(ensure_dns_override_file().ok());
  auto folder = load_dns_override();
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().display().starts_with("Failed to read DNS config: ")) << folder.error().display();
}

}  // namespace
}  // namespace tv::config
