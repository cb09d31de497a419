#include "daemon/proxy/video_urls.hpp"

#include <gtest/gtest.h>

namespace tesmari::daemon::proxy {
namespace {

TEST(RewriteVideoUrls, VideoPartsOfMessagesBecomeInputVideo) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"messages":[{"content":[{"type":"video_url","video_url":{"url":"data:video/mp4;base64,AAAA"}}]}]})",
       R"({"messages":[{"content":[{"input_video":{"data":"AAAA"},"type":"input_video"}]}]})"},
      {R"({"messages":[{"content":[{"type":"video_url","video_url":{"url":"data:abc"}}]}]})",
       R"({"messages":[{"content":[{"input_video":{"data":"abc"},"type":"input_video"}]}]})"},
      // An ordinary address stays an address; other members of the part stay.
      {R"({"messages":[{"content":[{"type":"video_url","video_url":{"url":"https://v/x.mp4"},"fps":2}]}]})",
       R"({"messages":[{"content":[{"fps":2,"input_video":{"url":"https://v/x.mp4"},"type":"input_video"}]}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_video_urls(c.body), c.expected) << c.body;
}

TEST(RewriteVideoUrls, LeavesEverythingElseUnchanged) {
  const char* bodies[] = {
      // "video_url" outside the content parts of "messages".
      R"({"tools":[{"video_url":{"url":"data:x"}}],"messages":[{"content":"hi"}]})",
      R"({"messages":[{"content":[{"type":"video_url","video_url":{"url":7}}]}]})",
      R"({"messages":[{"content":[{"type":"video_url"}]}]})",
      R"({"messages":{"content":[]}})",
      R"("video_url")",
      "not json",
  };
  for (const char* body : bodies) EXPECT_EQ(rewrite_video_urls(body), std::nullopt) << body;
}

}  // namespace
}  // namespace tesmari::daemon::proxy
