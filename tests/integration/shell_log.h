// Reads the client's scrambled log files back as records, for the shell's integration tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tv_profile.h"
#include "utils/base64.h"

namespace tv::test {

// Every record in <app dir>/logs, in file order.
inline std::vector<nlohmann::json> read_log_records(const std::filesystem::path& app_dir) {
  std::vector<nlohmann::json> records;
  const auto dir = app_dir / "logs";
  if (!std::filesystem::exists(dir)) return records;
  const auto key = tv::profile::log_key;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto bytes = base64_decode(line);
      if (!bytes) continue;
      std::string text = *bytes;
      for (std::size_t i = 0; i < text.size(); ++i) text[i] = char(text[i] ^ key[i % key.size()]);
      records.push_back(nlohmann::json::parse(text, nullptr, false));
    }
  }
  return records;
}

// The messages of those records.
inline std::vector<std::string> read_log_messages(const std::filesystem::path& app_dir) {
  std::vector<std::string> messages;
  for (const auto& record : read_log_records(app_dir)) {
    if (record.is_object() && record.contains("fields")) messages.push_back(record["fields"].value("message", ""));
  }
  return messages;
}

// True when `wanted` appear in `messages` in this order (others may come between).
inline bool in_order(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
  auto it = messages.begin();
  for (const auto& w : wanted) {
    it = std::find(it, messages.end(), w);
    if (it == messages.end()) return false;
    ++it;
  }
  return true;
}

}  // namespace tv::test
