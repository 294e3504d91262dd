/*
 * Checks that a text has one fixed tag of 64 hex digits, and that tagged_reply sends kSameReply
 * instead of the text when the caller already holds that tag.
 */
#include "shell/reply_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace tv::shell {
namespace {

TEST(ReplyTag, TheSameTextIsMarkedTheSameAndAnyOtherGoesWhole) {
  const std::string text = R"({"nodes":[{"name":"A"}]})";
  const std::string tag = reply_tag(text);
  EXPECT_EQ(tag.size(), 64u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(reply_tag(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  struct Case {
    const char* name;
    std::string known;
    std::string body;
  };
  // One added space is enough to give another tag, so the third case gets the whole text again.
  for (const Case& c : {Case{"held", tag, std::string(kSameReply)}, Case{"none held", "", text},
                        Case{"another held", reply_tag(text + " "), text}}) {
    SCOPED_TRACE(c.name);
    const auto reply = tagged_reply(text, c.known);
    EXPECT_EQ(reply.tag, tag);
    EXPECT_EQ(reply.body, c.body);
  }
}

}  // namespace
}  // namespace tv::shell
