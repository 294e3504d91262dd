#include "platform/descriptor_table.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace tv::platform {
namespace {

TEST(DescriptorTable, GrowsToTheCountAskedForAndNeverShrinks) {
  const auto before = reserve_descriptors(0);
  ASSERT_GT(before, 0u);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::size_t wanted = std::min<rlim_t>(before * 4, limit.rlim_cur);
  EXPECT_GE(reserve_descriptors(wanted), wanted);
  EXPECT_GE(reserve_descriptors(1), wanted);  // asking for less keeps what it has
}

// The process may not open more than its limit: the table grows no further than that needs.
TEST(DescriptorTable, StaysWithinTheProcessLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto before = reserve_descriptors(0);
  if (saved.rlim_cur < before * 4) GTEST_SKIP() << "the limit is already below what the test lowers it to";
  rlimit lowered = saved;
  lowered.rlim_cur = before * 4;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const auto size = reserve_descriptors(before * 1000);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(size, before * 4);
  EXPECT_LT(size, before * 1000);
}

}  // namespace
}  // namespace tv::platform
