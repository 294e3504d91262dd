/*
 * Checks the log reader from both ends: a log written by a real driver run must come back as one
 * JSON record a line, and a file that cannot be decoded must be reported with its line number. The
 * first test depends on the driver for its input, the second writes its own.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/cli_driver.h"
#include "support/private_env.h"
#include "utils/process.h"

namespace tv {
namespace {

TEST(TessavornLogread, TurnsTheDriversLogBackIntoRecords) {
  test::PrivateEnv env;
  const auto cli = test::run_cli({R"({"id":1,"cmd":"get_version"})"},
                                 {{"HOME", env.home().string()},
                                  {"XDG_CONFIG_HOME", env.config_home().string()},
                                  {"TESSAVORN_LOG", "debug"}});
  ASSERT_EQ(cli.exit_code, 0);
  const auto logs = env.app_dir() / "logs";
  std::filesystem::path file;
  // Keeps the last path seen, which is enough because one driver run leaves one log file.
  for (const auto& entry : std::filesystem::directory_iterator(logs)) file = entry.path();
  ASSERT_FALSE(file.empty());

  auto read = run({test::bin_path("tessavorn-logread"), file.string()}, std::chrono::seconds(10));
  // This tells only that the program could be run; its own verdict is the exit code checked next.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->status.code, 0) << read->err;
  std::istringstream lines(read->out);
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  // The start-up record plus at least one more, so decoding has to get past the first line.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0]["fields"]["message"], "Logger initialized");
  EXPECT_EQ(records[0]["fields"]["log_dir"], logs.string());
  for (const auto& record : records) {
    EXPECT_TRUE(record.contains("timestamp"));
    EXPECT_TRUE(record.contains("level"));
    EXPECT_TRUE(record.contains("target"));
  }
}

TEST(TessavornLogread, ReportsLinesThatDoNotDecode) {
  test::PrivateEnv env;
  const auto file = env.root() / "bad.log";
  std::ofstream(file) << "not base64!\n";
  auto read = run({test::bin_path("tessavorn-logread"), file.string()}, std::chrono::seconds(10));
  ASSERT_TRUE(read.ok());
  // Undecodable input makes the exit code 1, and the message on stderr counts lines from 1.
  EXPECT_EQ(read->status.code, 1);
  EXPECT_NE(read->err.find("line 1: "), std::string::npos) << read->err;
}

}  // namespace
}  // namespace tv
