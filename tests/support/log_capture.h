// The program's log written plainly into a test folder and read back as "LEVEL message" lines, for the
// targets that begin with a prefix.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/logging.h"

namespace tv::test {

// Points the program's logger at a folder while the object lives and reads the written files back
// on demand. The logger is reached through free functions, so the constructor resets it before
// starting it with its own settings and the destructor resets it again; two captures therefore
// must not overlap. Both counts go through records(), which rereads the folder each time.
class LogCapture {
 public:
  LogCapture(std::filesystem::path dir, std::string target_prefix, log::Level level = log::Level::Debug)
      : dir_(std::move(dir)), prefix_(std::move(target_prefix)) {
    log::reset_logger_for_tests();
    log::LogConfig config;
    config.log_dir = dir_;
    config.scrambled = false;
    config.level = level;
    EXPECT_TRUE(log::init_logger(config));
  }
  ~LogCapture() { log::reset_logger_for_tests(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> records() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir_)) return out;
    // The iterator gives the files in no set order, so records keep their order only within one
    // file.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        // With exceptions off, a line that is not JSON comes back as a discarded value and is
        // skipped here.
        if (record.is_discarded() || !record["target"].get<std::string>().starts_with(prefix_)) continue;
        out.push_back(record["level"].get<std::string>() + " " + record["fields"]["message"].get<std::string>());
      }
    }
    return out;
  }

  std::size_t count(const std::string& line) const {
    const auto all = records();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  // How many records begin with `start`.
  std::size_t count_starting(const std::string& start) const {
    std::size_t n = 0;
    for (const auto& line : records()) n += line.starts_with(start) ? 1 : 0;
    return n;
  }

 private:
  std::filesystem::path dir_;
  std::string prefix_;
};

}  // namespace tv::test
