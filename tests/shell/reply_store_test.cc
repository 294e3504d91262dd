#include "shell/reply_store.h"

#include <gtest/gtest.h>

namespace tv::shell {
namespace {

TEST(ReplyStore, HandsEachReplyOutOnceByItsId) {
  ReplyStore store;
  store.keep("a1", "[1]");
  store.keep("b2", "[2]");
  EXPECT_EQ(store.take("b2"), "[2]");
  EXPECT_EQ(store.take("b2"), std::nullopt);
  EXPECT_EQ(store.take("a"), std::nullopt);  // ids match whole
  EXPECT_EQ(store.take(""), std::nullopt);
  EXPECT_EQ(store.take("a1"), "[1]");
  EXPECT_EQ(store.size(), 0u);
}

TEST(ReplyStore, KeepsNoMoreThanItsLimitDroppingTheOldest) {
  ReplyStore store(2);
  store.keep("1", "one");
  store.keep("2", "two");
  store.keep("3", "three");
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.take("1"), std::nullopt);
  EXPECT_EQ(store.take("3"), "three");
  store.clear();
  EXPECT_EQ(store.take("2"), std::nullopt);
}

TEST(ReplyStore, TheMarkerCannotStartAJsonText) {
  // The page tells a kept reply from a JSON reply by the first character alone.
  for (char first : std::string("{[\"-0123456789tfn \t\r\n")) EXPECT_NE(kReplyMarker.front(), first);
}

}  // namespace
}  // namespace tv::shell
