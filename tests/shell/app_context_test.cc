/*
 * Checks the context the shell starts from: its identity and main window values, the version
 * grammar, and the thread it is built on. The values come from calling build_app_context directly.
 * The stack size and the failure path go through build_context_on_thread, which takes any
 * callable, so a test can measure or break the build from inside.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace tv::app {
namespace {

TEST(AppContext, IdentityAndMainWindow) {
  const auto context = build_app_context();
  EXPECT_EQ(context.identity.product_name, "Tessavorn");
  EXPECT_EQ(context.identity.identifier, "com.lumeth.Tessavorn");
  EXPECT_EQ(context.identity.version.major, 1u);
  EXPECT_EQ(context.identity.version.minor, 0u);
  EXPECT_EQ(context.identity.version.patch, 0u);
  // Only the length is pinned, so another text of 43 bytes would pass.
  EXPECT_EQ(context.identity.description.size(), 43u);
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "Tessavorn");
  EXPECT_EQ(context.main_window.page, "index.html");
  EXPECT_EQ(context.main_window.width, 800);
  EXPECT_EQ(context.main_window.height, 600);
  EXPECT_FALSE(context.main_window.decorations);
  EXPECT_TRUE(context.main_window.visible);
}

TEST(AppContext, SemanticVersions) {
  // Exactly three dotted numbers pass. A lone 0 is a valid part, but "01" is refused for its
  // leading zero.
  const std::pair<const char*, bool> cases[] = {
      {"1.0.0", true},  {"10.20.30", true}, {"1.0", false},     {"1.0.0-beta", false}, {"1.0.0+b", false},
      {"01.0.0", false}, {"1..0", false},   {"a.b.c", false},   {"", false},           {"1.0.0.0", false},
  };
  for (const auto& [text, valid] : cases) {
    SemVer v;
    EXPECT_EQ(parse_semver(text, v), valid) << text;
  }
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The callable runs on the new thread, so pthread_self() names that thread and not the test's
  // own.
  const auto context = build_context_on_thread([&stack] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context();
  });
  EXPECT_EQ(stack, kContextStackBytes);
  EXPECT_EQ(context.identity.product_name, "Tessavorn");
}

TEST(AppContextDeathTest, AFailedBuildExitsWith101) {
  // The exit happens in a child process, so the test program survives it. The lambda spells out
  // its return type because a body that only throws would deduce void.
  EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("broken"); }),
              testing::ExitedWithCode(101), "the generated application context failed during creation");
}

}  // namespace
}  // namespace tv::app
