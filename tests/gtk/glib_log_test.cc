/*
 * Sends records through g_log once the forwarder is installed and reads them back from the log's
 * own files. The single test points the logger at a private folder, logs four records that differ
 * in level and domain, then parses each written line as JSON and compares level, target and
 * message in order. The logger is state shared by the whole process, so it is reset before and
 * after.
 */
#include "shell/gtk/glib_log.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/logging.h"
#include "support/private_env.h"

namespace tv::shell::gtk {
namespace {

// Every record of the plain log files in `dir`.
std::vector<nlohmann::json> records_in(const std::filesystem::path& dir) {
  std::vector<nlohmann::json> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

TEST(GlibLog, RecordsOfThePlatformLibrariesReachTheLogThroughItsFilter) {
  test::PrivateEnv env;
  // The expected list rests on the default filter, which an inherited variable would override.
  env.set(log::kFilterVariable, std::nullopt);
  log::reset_logger_for_tests();
  log::LogConfig config;
  config.log_dir = env.root() / "logs";
  config.scrambled = false;
  ASSERT_TRUE(log::init_logger(config).ok());
  forward_glib_log();
  forward_glib_log();  // a second call changes nothing

  g_log("Gtk", G_LOG_LEVEL_WARNING, "a warning from %s", "the toolkit");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("WebKit", G_LOG_LEVEL_DEBUG, "below the filter");
  g_log(nullptr, G_LOG_LEVEL_CRITICAL, "no domain");

  struct Seen {
    std::string level, target, message;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& record : records_in(config.log_dir)) {
    const std::string target = record["target"];
    // The program's own records land in the same files and are not under test.
    if (target.starts_with("tessavorn")) continue;
    seen.push_back({record["level"], target, record["fields"]["message"]});
  }
  const std::vector<Seen> expected = {{"WARN", "Gtk", "a warning from the toolkit"},
                                      {"INFO", "GLib-GIO", "a message"},
                                      {"ERROR", "glib", "no domain"}};
  EXPECT_EQ(seen, expected);
  log::reset_logger_for_tests();
}

}  // namespace
}  // namespace tv::shell::gtk
