// Gives every test program the build's folders, also when it runs outside CTest.
#include <cstdlib>

namespace {

struct TestFolders {
  TestFolders() {
    setenv("TV_BIN_DIR", TV_TEST_BIN_DIR, 0);
    setenv("TV_SOURCE_DIR", TV_TEST_SOURCE_DIR, 0);
    // Stand-in programs live apart from the product; the client takes its core from there in tests.
    setenv("TV_STANDIN_DIR", TV_TEST_STANDIN_DIR, 0);
    setenv("TESSAVORN_TEST_CORE_DIR", TV_TEST_STANDIN_DIR, 0);
  }
} const test_folders;

}  // namespace
