/*
 * Fills a private dri folder step by step and checks that rendering on a GPU is reported only once
 * it holds a render node this user can open.
 */
#include "shell/render_mode.h"

#include <sys/stat.h>

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/private_env.h"

namespace tv::shell {
namespace {

TEST(RenderMode, OnlyAnOpenableRenderNodeCountsAsAGpu) {
  test::PrivateEnv env;
  const auto dri = env.root() / "dri";
  EXPECT_FALSE(gpu_rendering_available(dri)) << "no folder";
  std::filesystem::create_directories(dri);
  EXPECT_FALSE(gpu_rendering_available(dri)) << "an empty folder";

  std::ofstream(dri / "card0") << "";  // a display node is not a render node
  EXPECT_FALSE(gpu_rendering_available(dri));

  const auto node = dri / "renderD128";
  // An ordinary file is enough here: the name and being openable decide, not the device type.
  std::ofstream(node) << "";
  ::chmod(node.c_str(), 0);
  // Root can open a file whatever its mode bits say, so the refusal shows only for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(gpu_rendering_available(dri)) << "a node this user may not open";
  }
  ::chmod(node.c_str(), 0600);
  EXPECT_TRUE(gpu_rendering_available(dri));
}

}  // namespace
}  // namespace tv::shell
