/*
 * Checks two lookups on an HTTP status code: one gives the number with its phrase even when the
 * code is unknown, the other gives the bare phrase or nothing.
 */
#include "utils/http_status.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(HttpStatus, StatusTextNamesStandardCodesAndMarksOthers) {
  // An unlisted number such as 306 keeps its digits and gets a placeholder where the phrase would
  // stand.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {203, "203 Non Authoritative Information"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {504, "504 Gateway Timeout"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text) << c.code;
}

TEST(HttpStatus, ReasonPhraseIsAbsentForUnknownCodes) {
  EXPECT_EQ(reason_phrase(401), "Unauthorized");
  EXPECT_FALSE(reason_phrase(0).has_value());
  EXPECT_FALSE(reason_phrase(299).has_value());
}

}  // namespace
}  // namespace tv
