/*
 * Encodes text for use inside a URL and compares the result byte by byte, from plain names to
 * UTF-8.
 */
#include "utils/percent.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// A space becomes %20, not a plus sign, and bytes above 7F must be treated as unsigned to give two
// hex digits.
TEST(Percent, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Node-01_a.b~c", "Node-01_a.b~c"},
      {"a b", "a%20b"},
      {"a/b:c", "a%2Fb%3Ac"},
      {"x+y=z&q?#%", "x%2By%3Dz%26q%3F%23%25"},
      {"http://www.gstatic.com/generate_204", "http%3A%2F%2Fwww.gstatic.com%2Fgenerate_204"},
      {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 日本", "%F0%9F%87%AF%F0%9F%87%B5%20%E6%97%A5%E6%9C%AC"},
      {"\x7F\xFF", "%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tv
