#include "platform/elevation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/private_env.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

fs::path script(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path path = dir / name;
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(0755));
  return path;
}

// The relay that keeps a prompt from outliving its client answers 126 or 127 itself when it cannot run the
// elevation program; pkexec uses the same two codes for a dismissed prompt and a refusal.
TEST(Elevation, ARelayThatCannotRunTheProgramIsNoAnswerOfThePrompt) {
  test::PrivateEnv env;
  env.set(kElevationTimeoutVariable, "20000");
  const struct {
    const char* name;
    std::string text;
    bool dismissed;
    bool unavailable;
  } cases[] = {
      {"found but not runnable", "#!/etc/passwd\n", false, true},
      {"an interpreter that is not there", "#!/nonexistent/interpreter\n", false, true},
      {"the prompt dismissed", "#!/bin/sh\nexit 126\n", true, false},
      {"not authorised", "#!/bin/sh\necho 'Not authorized' >&2\nexit 127\n", false, false},
  };
  for (const auto& c : cases) {
    const fs::path program = script(env.root(), std::string("elevate-") + std::to_string(&c - cases), c.text);
    env.set(kElevationProgramVariable, program.string());
    const auto ran = run_elevated({"true"});
    EXPECT_TRUE(ran.declined) << c.name;
    EXPECT_EQ(ran.dismissed, c.dismissed) << c.name << ": " << ran.reason;
    EXPECT_EQ(ran.unavailable, c.unavailable) << c.name << ": " << ran.reason;
    if (c.unavailable) {
      EXPECT_TRUE(ran.reason.starts_with(program.string() + " could not be started: ")) << ran.reason;
    }
  }
}

TEST(Elevation, AProgramThatIsNotThereIsNotStarted) {
  test::PrivateEnv env;
  const fs::path missing = env.root() / "no-such-pkexec";
  env.set(kElevationProgramVariable, missing.string());
  const auto ran = run_elevated({"true"});
  EXPECT_TRUE(ran.unavailable);
  EXPECT_EQ(ran.reason, missing.string() + " could not be started: No such file or directory (os error 2)");
}

// The relay comes from the system's own folders, not from whatever a changed PATH puts first.
TEST(Elevation, TheRelayIsNotTakenFromPath) {
  test::PrivateEnv env;
  const fs::path tools = env.root() / "tools";
  fs::create_directories(tools);
  script(tools, "timeout", "#!/bin/sh\nexit 126\n");
  env.set("PATH", tools.string() + ":/usr/bin:/bin");
  env.set(kElevationProgramVariable, script(env.root(), "elevate", "#!/bin/sh\nexit 3\n").string());
  const auto ran = run_elevated({"true"});
  EXPECT_FALSE(ran.declined) << ran.reason;
  EXPECT_EQ(ran.code, 3);
}

}  // namespace
}  // namespace tv::platform
