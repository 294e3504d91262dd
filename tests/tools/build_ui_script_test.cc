// scripts/build-ui.sh in a copy of the tree's layout, with an `npm` on PATH that records its calls and writes a
// page: the page is built again only when an input of ui/ changed, so an unchanged start relinks nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/private_env.h"
#include "utils/process.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class BuildUiScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tree = env.root() / "tree";
    ui = tree / "ui";
    fs::create_directories(tree / "scripts");
    fs::copy_file(fs::path(std::getenv("TV_SOURCE_DIR")) / "scripts" / "build-ui.sh", tree / "scripts" / "build-ui.sh");
    script = tree / "scripts" / "build-ui.sh";
    write(ui / "package.json", "{}\n");
    write(ui / "package-lock.json", "{}\n");
    write(ui / "src" / "main.tsx", "export {};\n");
    const fs::path bin = env.root() / "bin";
    calls = env.root() / "npm-calls.txt";
    write(bin / "npm", "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                           "'\ncase \"$*\" in *ci*) mkdir -p node_modules ;; *build*) mkdir -p dist && echo page > "
                           "dist/index.html ;; esac\n");
    fs::permissions(bin / "npm", fs::perms(0755));
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  }

  // The npm calls one run of the script made.
  std::string run_script() {
    fs::remove(calls);
    auto ran = run({"bash", script.string()}, 30s);
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error());
    return fs::exists(calls) ? read(calls) : "";
  }

  test::PrivateEnv env;
  fs::path ui, script, calls;
};

TEST_F(BuildUiScript, BuildsOnlyWhenAnInputChanged) {
  EXPECT_EQ(run_script(), "ci --no-audit --no-fund --loglevel=error\nrun --silent build\n");
  EXPECT_EQ(run_script(), "");  // nothing changed

  // Touched without a change: still the same page.
  fs::last_write_time(ui / "src" / "main.tsx", fs::file_time_type::clock::now());
  EXPECT_EQ(run_script(), "");

  write(ui / "src" / "main.tsx", "export const changed = 1;\n");
  EXPECT_EQ(run_script(), "run --silent build\n");
  write(ui / "src" / "new.ts", "export {};\n");
  EXPECT_EQ(run_script(), "run --silent build\n");
  EXPECT_EQ(run_script(), "");

  // A missing page is built whatever the record says.
  fs::remove_all(ui / "dist");
  EXPECT_EQ(run_script(), "run --silent build\n");
}

}  // namespace
}  // namespace tv
