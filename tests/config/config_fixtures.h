// Fixture files of the configuration tests, and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tv::test {

// Finds fixtures below a root taken from TV_SOURCE_DIR when it is set, otherwise from the folder
// of this header as recorded in __FILE__, and moves whole files to and from strings as raw bytes.
inline std::filesystem::path config_fixture_path(const std::string& name) {
  const char* source = std::getenv("TV_SOURCE_DIR");
  const std::filesystem::path root = source ? std::filesystem::path(source) / "tests" / "config"
                                            : std::filesystem::path(__FILE__).parent_path();
  return root / "fixtures" / name;
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline std::string config_fixture(const std::string& name) { return slurp(config_fixture_path(name)); }

// Parent folders come first, since ofstream creates only the file itself.
inline void spill(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tv::test
