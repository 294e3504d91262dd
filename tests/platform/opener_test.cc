/*
 * Checks which folder is shown for a path: the parent of an absolute path that exists, and an
 * error for a path that is missing, relative or empty.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

TEST(Opener, RevealsTheFolderThatHoldsAnExistingEntry) {
  // The process id keeps runs at the same time from sharing a folder.
  const fs::path root = fs::temp_directory_path() / ("tv-reveal-" + std::to_string(::getpid()));
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "archive.zip") << "x";
  struct Case {
    std::string path;
    std::optional<std::string> folder;
  };
  // A trailing slash does not make sub its own parent: sub/ gives root. A dot component is dropped
  // from the result.
  const Case cases[] = {
      {(root / "sub" / "archive.zip").string(), (root / "sub").string()},
      {(root / "sub").string() + "/", root.string()},
      {(root / "sub" / "." / "archive.zip").string(), (root / "sub").string()},
      {(root / "sub" / "missing.zip").string(), std::nullopt},
      {"relative/archive.zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto folder = folder_to_reveal(c.path);
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << c.path;
      EXPECT_EQ(*folder, *c.folder) << c.path;
    } else {
      ASSERT_FALSE(folder.ok()) << c.path;
      EXPECT_NE(folder.error().find("(os error "), std::string::npos) << folder.error();
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tv::platform
