/*
 * Looks up the core executable in a private tree and checks which candidate wins. The fixture
 * points the client directory at install/lib and the working directory at work, so a test decides
 * what can be found by creating files or folders there. The application handle stored by CoreTest
 * supplies the application directory, and one test drops it to tell the two search variants apart.
 */
#include "core/core_binary.h"

#include "core/core_fixture.h"

namespace tv::core {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

class CoreBinary : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    client = env.root() / "install" / "lib";
    fs::create_directories(client);
    set_client_dir_for_tests(client);
    // The working directory belongs to the whole process, so it is saved before the change and put
    // back in TearDown for later tests.
    cwd = fs::current_path();
    fs::create_directories(env.root() / "work");
    fs::current_path(env.root() / "work");
  }
  void TearDown() override {
    fs::current_path(cwd);
    CoreTest::TearDown();
  }
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "";
  }

  fs::path client, cwd;
};

TEST_F(CoreBinary, CandidatesAreTriedInOrder) {
  touch(client / "bin" / "mihomo");
  EXPECT_EQ(find_core_binary().value(), client / "bin" / "mihomo");
  // The first file stays in place, so the new answer shows precedence and not just presence.
  touch(client / "mihomo");
  EXPECT_EQ(find_core_binary().value(), client / "mihomo");
}

TEST_F(CoreBinary, AFolderOfThatNameCounts) {
  fs::create_directories(client / "sidecar" / "mihomo");
  EXPECT_EQ(find_core_binary().value(), client / "sidecar" / "mihomo");
}

TEST_F(CoreBinary, DevelopmentPlacesComeAfterTheInstalledOnes) {
  touch(env.root() / "work" / "bin" / "mihomo");
  EXPECT_EQ(find_core_binary().value(), fs::current_path() / "bin" / "mihomo");
  touch(app_dir() / "bin" / "mihomo");
  EXPECT_EQ(find_core_binary().value(), app_dir() / "bin" / "mihomo");
}

TEST_F(CoreBinary, WithoutAppDirectoryOnlyTheTunSearchGoesOn) {
  touch(env.root() / "work" / "bin" / "mihomo");
  // A usable file exists in the working directory, yet the Command search must stop with an error
  // before reaching it.
  app::reset_global_app_handle_for_tests();
  auto command = find_core_binary(SearchVariant::Command);
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error(), app::AppError::runtime("Cannot determine data directory"));
  EXPECT_EQ(find_core_binary(SearchVariant::Tun).value(), fs::current_path() / "bin" / "mihomo");
}

TEST_F(CoreBinary, NothingAnywhereIsNotFound) {
  EXPECT_EQ(find_core_binary().error(), app::AppError::core_not_found());
  EXPECT_EQ(find_core_binary(SearchVariant::Tun).error(), app::AppError::core_not_found());
}

TEST(CoreBinaryQuoting, EscapesBackslashesAndQuotes) {
  EXPECT_EQ(quoted("/a/b \"c\"\\d"), "\"/a/b \\\"c\\\"\\\\d\"");
}

}  // namespace
}  // namespace tv::core
