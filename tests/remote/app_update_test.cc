/*
 * Checks how a local version is compared with the remote one: both are split into numeric parts,
 * and an update is reported only when the remote is greater. The command form must give the same
 * answer from JSON arguments and throw on arguments of the wrong type.
 */
#include <gtest/gtest.h>

#include "remote/app_update.h"
#include "remote/remote_config_commands.h"

namespace tv::api {
namespace {

// Missing parts count as zero, so 1.2 equals 1.2.0 but is below 1.2.0.1. A capital V is no prefix
// and makes its part 0, so V2.0 is not above 1.0. The reply keeps the remote text trimmed but
// otherwise as given, and a blank one becomes null.
TEST(AppUpdate, ComparesVersionsPartByPart) {
  struct Case {
    const char* local;
    std::optional<std::string> remote;
    bool has_update;
    nlohmann::json remote_version;
  } cases[] = {
      {"1.2.3", "1.2.4", true, "1.2.4"},
      {"1.2.10", "1.2.9", false, "1.2.9"},
      {"1.2", "1.2.0", false, "1.2.0"},
      {"1.2", "1.2.0.1", true, "1.2.0.1"},
      {"2.0.0", "  v2.0.0-beta ", false, "v2.0.0-beta"},
      {"1.9", "v2.0.0+build.7", true, "v2.0.0+build.7"},
      {"1.0", "V2.0", false, "V2.0"},
      {"2.0", "2..1", true, "2..1"},
      {"1.0.2", "1.x.3", true, "1.x.3"},
      {"", "0.0.1", true, "0.0.1"},
      {"", "0", false, "0"},
      {"1.0", "999999999999999999999.0", false, "999999999999999999999.0"},
      {"1.0", std::nullopt, false, nullptr},
      {"1.0", "   ", false, nullptr},
  };
  for (const auto& c : cases) {
    VarnothVersion versions;
    versions.windows = c.remote;
    // Must have no effect: were this field read, the rows that expect no update would fail.
    versions.macos = "99.0";
    auto reply = check_app_update(c.local, versions);
    EXPECT_EQ(reply.dump(), nlohmann::ordered_json({{"hasUpdate", c.has_update}, {"remoteVersion", c.remote_version}}).dump())
        << c.local << " vs " << c.remote.value_or("(none)");
  }
}

TEST(AppUpdate, ParseVersionSkipsEmptyPartsAndReadsLeadingDigits) {
  // Blanks and one v are dropped, then "3rc1" gives 3, "12" gives 12 and "x", having no digit,
  // gives 0.
  EXPECT_EQ(parse_version(" v3rc1.12.x "), (std::vector<std::uint64_t>{3, 12, 0}));
  EXPECT_EQ(parse_version(".1..2."), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(parse_version("vv1"), (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(parse_version("").empty());
}

TEST(AppUpdate, CommandReadsItsArguments) {
  nlohmann::json args = {{"localVersion", "1.0.0"}, {"versions", {{"windows", "1.0.1"}, {"ios", nullptr}}}};
  auto reply = check_app_update_command(app::Args("check_app_update", args));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"({"hasUpdate":true,"remoteVersion":"1.0.1"})");

  nlohmann::json bad = {{"localVersion", 1}, {"versions", nlohmann::json::object()}};
  EXPECT_THROW((void)check_app_update_command(app::Args("check_app_update", bad)), app::ArgError);
  // The version is a JSON number here; it is refused, not turned into text.
  nlohmann::json wrong_version = {{"localVersion", "1"}, {"versions", {{"windows", 1.2}}}};
  EXPECT_THROW((void)check_app_update_command(app::Args("check_app_update", wrong_version)), app::ArgError);
}

}  // namespace
}  // namespace tv::api
