/*
 * Makes a fresh folder under TMPDIR, or under /tmp where that is not an absolute path, and turns
 * the process's environment towards it. Every change goes through set(), which first notes the old
 * value in saved_; the destructor undoes the notes and then deletes the folder.
 */
#include "support/private_env.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tv::test {

PrivateEnv::PrivateEnv() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/tv-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const auto& dir : {home(), config_home(), data_home(), tmp()}) std::filesystem::create_directories(dir);
  for (const auto& [name, value] : variables()) set(name, value);
}

PrivateEnv::~PrivateEnv() {
  // Undone newest first, so a variable set twice ends at the value it had before the first change.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void PrivateEnv::set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

void PrivateEnv::set_lang(std::optional<std::string> value) {
  // These outrank LANG in locale lookup, so they would hide the value set below.
  for (const char* other : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) set(other, std::nullopt);
  set("LANG", std::move(value));
}

std::vector<std::pair<std::string, std::string>> PrivateEnv::variables() const {
  return {{"HOME", home().string()},
          {"XDG_CONFIG_HOME", config_home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"TMPDIR", tmp().string()}};
}

}  // namespace tv::test
