/*
 * Checks the facts the client reports about its machine: system, platform, proxy status and the
 * diagnostic record that joins them. Helpers that take their sources as arguments are tested with
 * fixed text, while the collect functions run against the real system in a private environment.
 * Values that differ between machines are only checked for being present, and the JSON is compared
 * as text so that key order counts.
 */
#include "system/system_info.h"

#include <gtest/gtest.h>

#include "events/recording_app.h"
#include "system/diagnostic_info.h"

namespace tv::system {
namespace {

TEST(SystemInfoTest, FactsNameThisSystem) {
  test::PrivateEnv env;
  // The trailing space shows that the variable is passed on untrimmed.
  env.set("COMPUTERNAME", "BOX-1 ");
  const SystemInfo info = collect_system_info();
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.os_version.empty());
  EXPECT_FALSE(info.arch.empty());
  EXPECT_EQ(info.hostname, "BOX-1 ");
  env.set("COMPUTERNAME", std::nullopt);
  EXPECT_NE(collect_system_info().hostname, "");  // the system's own name, else "unknown"
  const auto json = write_system_info(info);
  EXPECT_EQ(json.dump().rfind(R"({"os":"linux","osVersion":)", 0), 0u) << json.dump();
}

TEST(SystemInfoTest, HostNameSources) {
  // A null pointer stands for an unset variable. A set but empty one is kept as it is, while a
  // value that is not valid UTF-8 gives way to the system's name.
  EXPECT_EQ(hostname_from("pc", "sys"), "pc");
  EXPECT_EQ(hostname_from("", "sys"), "");
  EXPECT_EQ(hostname_from("\xff", "sys"), "sys");
  EXPECT_EQ(hostname_from(nullptr, "sys"), "sys");
  EXPECT_EQ(hostname_from(nullptr, ""), "unknown");
}

TEST(SystemInfoTest, OsVersionFromOsRelease) {
  // PRETTY_NAME wins; without it NAME and VERSION are joined by a space, or NAME stands alone.
  // Either kind of quote is removed and escaped quotes are resolved. With none of these keys the
  // second argument is returned.
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION='40 (Workstation)'\n", "Fedora 40 (Workstation)"},
      {"NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"# nothing\n", "Linux 6.1.0"},
      {"", "Linux 6.1.0"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(os_version_from(text, "Linux 6.1.0"), expected) << text;
}

TEST(SystemInfoTest, PlatformRecordIsTheDesktopOne) {
  const auto a = write_platform_info(collect_platform_info());
  EXPECT_EQ(a, write_platform_info(collect_platform_info()));
  const std::vector<std::string> keys{"platform", "os", "arch", "version", "isMobile", "isTv", "isDesktop"};
  std::vector<std::string> seen;
  // The expected order is not alphabetical, so the record must be a JSON type that keeps insertion
  // order.
  for (const auto& [key, value] : a.items()) seen.push_back(key);
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(a["platform"], "desktop");
  EXPECT_EQ(a["os"], "linux");
  EXPECT_EQ(a["isMobile"], false);
  EXPECT_EQ(a["isTv"], false);
  EXPECT_EQ(a["isDesktop"], true);
}

// The real state, not built-in defaults: with no core and no desktop proxy of the client's, nothing is on.
TEST(SystemInfoTest, ProxyStatusWithoutACoreSaysNothingRuns) {
  events::test::AppEnv env;
  EXPECT_EQ(write_proxy_status(collect_proxy_status()).dump(),
            R"({"systemProxyEnabled":false,"tunEnabled":false,"mixedPort":0,"httpPort":0,"socksPort":0})");
}

TEST(SystemInfoTest, DiagnosticInfoWithoutARunningCore) {
  events::test::AppEnv env;
  env.set("COMPUTERNAME", "HOST");
  const auto json = write_diagnostic_info(collect_diagnostic_info());
  const std::string text = json.dump();
  // The version and architecture vary by machine, so the text is matched in two pieces around
  // them.
  EXPECT_EQ(text.rfind(R"({"system":{"os":"linux",)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("hostname":"HOST"},"proxyStatus":{"systemProxyEnabled":false,"tunEnabled":false,)"
                      R"("mixedPort":0,"httpPort":0,"socksPort":0},"appVersion":"1.0.0",)"
                      R"("coreVersion":null,"uptime":null})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tv::system
