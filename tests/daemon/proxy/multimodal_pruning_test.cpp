/*
 * Checks how images and videos are recognized in a chat body and how all but the newest of them
 * are pruned. The helpers build content parts and the note that replaces a pruned one; the tests
 * copy a body, edit the copy into what pruning should leave, and compare the two as parsed JSON.
 * One test compares the raw text instead, because parsing would hide member order and spacing.
 */
#include "daemon/proxy/multimodal_pruning.hpp"

#include <gtest/gtest.h>

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

// The comparisons are exact, so this has to match the note in the code under test byte for byte.
// The note quotes keep, so pruning one body with another keep needs other expected texts.
std::string placeholder(std::string_view kind, std::uint64_t keep) {
  return std::string("[") + std::string(kind) +
         " omitted by Tesmari (recipe 'prune-mm-after = " + std::to_string(keep) +
         "'): multimodal input from earlier turn pruned after backend returned 400 error to stay "
         "within request limits]";
}

json text_part(std::string_view kind, std::uint64_t keep) {
  return json{{"type", "text"}, {"text", placeholder(kind, keep)}};
}

// The number makes each image distinct (1 gives the URL data:1), so a mismatch shows which image
// was kept.
json image_part(int n) {
  return json{{"type", "image_url"}, {"image_url", {{"url", "data:" + std::to_string(n)}}}};
}

// An empty result becomes JSON null, which equals none of the expected objects; a body that was
// wrongly left alone thus fails the comparison instead of dereferencing an empty optional.
json pruned(const json& body, std::uint64_t keep) {
  const auto result = prune_multimodal(body.dump(), keep);
  return result ? json::parse(*result) : json();
}

TEST(ClassifyMultimodal, DecidesByTypeThenByMemberNames) {
  const std::pair<json, MultimodalKind> cases[] = {
      {json{{"type", "image"}}, MultimodalKind::Image},
      {json{{"type", "input_image"}}, MultimodalKind::Image},
      {json{{"type", "image_url"}}, MultimodalKind::Image},
      {json{{"type", "video"}}, MultimodalKind::Video},
      {json{{"type", "input_video"}}, MultimodalKind::Video},
      {json{{"type", "video_url"}}, MultimodalKind::Video},
      // A deciding type wins over member names.
      {json{{"type", "video"}, {"image_url", 1}}, MultimodalKind::Video},
      // Otherwise member names decide, images before videos.
      {json{{"type", "text"}, {"image_url", 1}}, MultimodalKind::Image},
      {json{{"type", 7}, {"input_video", 1}}, MultimodalKind::Video},
      {json{{"video", 1}, {"image", 1}}, MultimodalKind::Image},
      {json{{"type", "input_audio"}, {"input_audio", 1}}, MultimodalKind::None},
      {json{{"type", "Image"}}, MultimodalKind::None},
      {json("image_url"), MultimodalKind::None},
      {json::array({"image"}), MultimodalKind::None},
  };
  for (const auto& [element, kind] : cases) {
    SCOPED_TRACE(element.dump());
    EXPECT_EQ(classify_multimodal(element), kind);
  }
}

TEST(PruneMultimodal, ReplacesAllButTheNewestContentParts) {
  json body = {{"model", "m"}, {"messages", json::array()}};
  for (int n = 1; n <= 3; ++n) {
    body["messages"].push_back(
        {{"role", "user"}, {"content", {json{{"type", "text"}, {"text", "look"}}, image_part(n)}}});
  }
  json expected = body;
  // Of three images and keep 1 only the third survives. The text part at index 0 of each message
  // stays where it is.
  expected["messages"][0]["content"][1] = text_part("Image", 1);
  expected["messages"][1]["content"][1] = text_part("Image", 1);
  EXPECT_EQ(pruned(body, 1), expected);

  // All three entries are written again, also the two replaced above, because their notes still
  // quote keep 1.
  expected["messages"][2]["content"][1] = text_part("Image", 0);
  expected["messages"][0]["content"][1] = text_part("Image", 0);
  expected["messages"][1]["content"][1] = text_part("Image", 0);
  EXPECT_EQ(pruned(body, 0), expected);
}

TEST(PruneMultimodal, CountsVideosAndAttachmentArraysInMessageOrder) {
  // In message order the items are the video v, image 1, i1, v1, v2 and image 2. With keep 2 the
  // last two stay and the first four go, whatever their kind: images and videos share one count.
  const json body = {
      {"messages",
       {{{"role", "user"},
         {"content", {json{{"type", "video_url"}, {"video_url", "v"}}, image_part(1)}},
         {"images", {"i1"}}},
        {{"role", "user"}, {"content", "see"}, {"videos", {"v1", "v2"}}},
        {{"role", "user"}, {"content", {image_part(2)}}}}}};
  json expected = body;
  expected["messages"][0]["content"][0] = text_part("Video", 2);
  expected["messages"][0]["content"][1] = text_part("Image", 2);
  // i1 leaves no note, since the content here is an array, and the emptied images member stays as
  // an empty array.
  expected["messages"][0]["images"] = json::array();
  expected["messages"][1]["videos"] = {"v2"};
  // A string content cannot hold a text part, so the note for v1 is appended to it after a
  // newline.
  expected["messages"][1]["content"] = "see\n" + placeholder("Video", 2);
  EXPECT_EQ(pruned(body, 2), expected);
}

TEST(PruneMultimodal, NotesRemovedImagesOnceInAStringContent) {
  const json body = {
      {"messages", {{{"role", "user"}, {"content", "what is this"}, {"images", {"a", "b", "c"}}}}}};
  json expected = body;
  expected["messages"][0]["images"] = {"c"};
  // Two images, a and b, are removed but a single note is added.
  expected["messages"][0]["content"] = "what is this\n" + placeholder("Image", 1);
  EXPECT_EQ(pruned(body, 1), expected);

  // The same message with its content as an array: the attachments shrink as before, but the
  // content gets no note.
  json parts = body;
  parts["messages"][0]["content"] = {json{{"type", "text"}, {"text", "what is this"}}};
  expected = parts;
  expected["messages"][0]["images"] = {"c"};
  EXPECT_EQ(pruned(parts, 1), expected);
}

TEST(PruneMultimodal, WritesCompactSortedTextAndDropsReplacedMembers) {
  const std::string body =
      R"({"z":0,"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"u","detail":"high"}},{"type":"text","text":"hi"}]},)"
      R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"v"}}]}]})";
  // The note can be pasted into the raw JSON because it contains no character that JSON escapes.
  // The first part loses its image_url member, detail included, and z moves behind messages by
  // sorting.
  EXPECT_EQ(
      prune_multimodal(body, 1),
      R"({"messages":[{"content":[{"text":")" + placeholder("Image", 1) +
          R"(","type":"text"},{"text":"hi","type":"text"}],"role":"user"},)"
          R"({"content":[{"image_url":{"url":"v"},"type":"image_url"}],"role":"user"}],"z":0})");
}

TEST(PruneMultimodal, LeavesBodiesWithNothingToPrune) {
  const json two_images = {{"messages", {{{"content", {image_part(1), image_part(2)}}}}}};
  const std::string cases[] = {
      two_images.dump(),
      "not json",
      "",
      R"({"messages":{"content":[{"type":"image"}]}})",
      R"({"prompt":"x","images":["a","b"]})",
      // Members of the wrong kind count nothing.
      R"({"messages":[{"content":"x","images":"a","videos":{"v":1}},"text",7]})",
      R"({"messages":[{"content":[{"type":"input_audio"},"image_url"]}]})",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(prune_multimodal(body, 2), std::nullopt);
  }
  // The body that was left alone with keep 2 is pruned with keep 1, so it was the count that
  // spared it above.
  EXPECT_TRUE(prune_multimodal(two_images.dump(), 1));
}

}  // namespace
}  // namespace tesmari::daemon::proxy
