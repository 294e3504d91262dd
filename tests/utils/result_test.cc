/*
 * Shows that a result holds either a value or an error text, and that fail converts to both Result
 * and Status.
 */
#include "utils/result.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Zero counts as a failure too, since the limit is inclusive.
Result<int> parse_positive(int x) {
  if (x <= 0) return fail("not positive");
  return x;
}

TEST(Result, CarriesValueOrFailure) {
  auto good = parse_positive(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  auto bad = parse_positive(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not positive");
  EXPECT_EQ(bad.value_or(7), 7);
  Status s = fail(std::string("x"));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "x");
}

}  // namespace
}  // namespace tv
