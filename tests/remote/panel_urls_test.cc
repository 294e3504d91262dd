/*
 * Checks the string helpers for panel addresses: masking, trimming of end slashes, and taking out
 * host and origin. They are pure functions, so each test is a table or list of inputs and results.
 */
#include <gtest/gtest.h>

#include "remote/panel_urls.h"

namespace tv::api {
namespace {

// User info, port, path and query never survive. The 13-character host keeps five characters at
// each end and the 9-character one three, while a numeric address stays whole. A URL without a
// host gets a masked word in its place.
TEST(PanelUrls, MaskUrlShowsOnlyPartOfTheHost) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://a.bcdefghij.k/path?token=1", "https://a.bcd***hij.k/..."},
      {"http://user:pw@abcdefghi:8080/x", "http://abc***ghi/..."},
      {"https://192.168.100.200/x", "https://192.168.100.200/..."},
      {"https://short.io", "https://short.io/..."},
      {"mailto:someone", "mailto://unk***own/..."},
      {"abcdefghij", "abcdefghij"},
      {"abcdefghijkl", "abcde...hijkl"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url(c.in), c.out) << c.in;
}

// The text has 13 characters of three bytes each and keeps five at either end. Counting bytes
// instead would cut inside the second character.
TEST(PanelUrls, MaskUrlCutsWholeCharacters) {
  EXPECT_EQ(mask_url("面板地址配置文件服务器备用"), "面板地址配...服务器备用");
}

TEST(PanelUrls, TrimTrailingSlashes) {
  EXPECT_EQ(trim_trailing_slashes("https://a/b//"), "https://a/b");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes("a//b"), "a//b");
}

// The scheme's own port is dropped, 443 for https and 80 for http, and other ports stay. Without a
// scheme there is no result.
TEST(PanelUrls, HostWithPortAndOrigin) {
  EXPECT_EQ(url_host_with_port("https://Panel.Example:443/x"), "panel.example");
  EXPECT_EQ(url_host_with_port("https://panel.example:8443/x"), "panel.example:8443");
  EXPECT_EQ(url_host_with_port("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(url_host_with_port("panel.example"), std::nullopt);
  EXPECT_EQ(url_origin("https://u@panel.example:8443/a/b?q=1#f"), "https://panel.example:8443");
  EXPECT_EQ(url_origin("http://panel.example/api"), "http://panel.example");
  EXPECT_EQ(url_origin("not a url"), std::nullopt);
}

}  // namespace
}  // namespace tv::api
