/*
 * Pins the encoder to known texts, sends random bytes through both directions, and then checks
 * that the decoder takes canonical text alone and words each refusal exactly.
 */
#include "utils/base64.h"

#include <random>

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Base64, EncodesWithPadding) {
  // The inputs cover one, two and no padding signs. The last one reaches the end of the alphabet:
  // bytes FB FF split into 62, 63 and 60, giving "+/8" and one "=".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

TEST(Base64, RoundTripsArbitraryBytes) {
  // A fixed seed makes a failure repeatable. Lengths 0 to 69 meet each remainder by three many
  // times.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 70; ++len) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, DecodesCanonicalText) {
  EXPECT_EQ(base64_decode("").value(), "");
  EXPECT_EQ(base64_decode("Zm9vYmE=").value(), "fooba");
  EXPECT_EQ(base64_decode("L2hvbWUvdXNlci9jb25maWcueWFtbA==").value(), "/home/user/config.yaml");
}

// A bad symbol is named by its decimal byte value and zero-based offset, and wins over a wrong
// length: "Z*9vY\n" reports the star at offset 1.
TEST(Base64, RejectsNonCanonicalTextWithPositionedMessages) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"Zm9v-mFy", "Invalid symbol 45, offset 4."},
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Z*9vY\n", "Invalid symbol 42, offset 1."},
      {"Z*9vY\nAB", "Invalid symbol 42, offset 1."},
      {"Z*9vYmE\n", "Invalid symbol 42, offset 1."},
      {"Zm9vYmE=\n", "Invalid symbol 10, offset 8."},  // a trailing line break is named first
      {"Zg==Zm8=", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"A", "Invalid input length: 1"},
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  // The last two cases have unused bits set. In "Zh==" the h stands for 33, binary 100001, but one
  // byte needs only its top two bits and the other four must be zero; "g", 32, would pass.
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

}  // namespace
}  // namespace tv
