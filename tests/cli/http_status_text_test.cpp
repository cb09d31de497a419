/*
 * Checks that a status code becomes its number followed by the standard phrase, and that a code
 * without one keeps its number beside a fixed marker.
 */
#include "cli/http_status_text.hpp"

#include <gtest/gtest.h>

namespace tesmari::cli {
namespace {

TEST(HttpStatusText, GivesTheStandardPhraseOrSaysItIsUnknown) {
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(413), "413 Content Too Large");
  EXPECT_EQ(http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(511), "511 Network Authentication Required");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
  // 418 is reserved as unused in the HTTP standard, so it has no phrase.
  EXPECT_EQ(http_status_text(418), "418 <unknown status code>");
}

}  // namespace
}  // namespace tesmari::cli
