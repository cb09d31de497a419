/*
 * Checks the short preview of a prompt in three steps that build on each other: control characters
 * become spaces, the text is trimmed and cut to fifty characters, and the text itself is picked
 * out of a request body. The first two work on plain strings, the last on parsed JSON, and it
 * returns std::nullopt when the body offers no usable text.
 */
#include "daemon/proxy/prompt_preview.hpp"

#include <gtest/gtest.h>

#include "support/case_label.hpp"

namespace tesmari::daemon::proxy {
namespace {

using nlohmann::json;

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SanitizeControlChars, ReplacesEachC0AndC1CharacterByASpace) {
  // The explicit length of 10 keeps the NUL and what follows it; a plain literal would end there.
  // Adjacent control characters are not merged, so the two newlines give two spaces.
  EXPECT_EQ(sanitize_control_chars(std::string_view("a\tb\n\nc\0d\x1F\x7F", 10)), "a b  c d  ");
  // These C1 characters take two bytes in UTF-8, yet each becomes a single space.
  EXPECT_EQ(sanitize_control_chars("x\xC2\x80y\xC2\x9Fz"), "x y z");
  // U+00A0 and U+00E9 share the lead byte but are no control characters.
  EXPECT_EQ(sanitize_control_chars("\xC2\xA0\xC3\xA9 ~"), "\xC2\xA0\xC3\xA9 ~");
}

TEST(PromptPreview, CutsAfterFiftyCharactersNotBytes) {
  const std::string fifty(50, 'a');
  const std::string e_acute = "\xC3\xA9";
  // Fifty is the length with the dots: 51 characters become 47 plus three dots, while 50 two-byte
  // characters, 100 bytes, stay whole. Trimming also takes the wide spaces U+3000 and U+00A0.
  const std::pair<std::string, std::string> cases[] = {
      {fifty, fifty},
      {fifty + "b", std::string(47, 'a') + "..."},
      {repeat(e_acute, 60), repeat(e_acute, 47) + "..."},
      {repeat(e_acute, 50), repeat(e_acute, 50)},
      {"\t line one\nline\ttwo \r\n", "line one line two"},
      {"\xE3\x80\x80 wide \xC2\xA0", "wide"},
      {" \n ", ""},
      {"", ""},
  };
  for (const auto& [text, preview] : cases) {
    SCOPED_TRACE(test_support::one_line(text));
    EXPECT_EQ(prompt_preview(text), preview);
  }
}

TEST(FindPromptPreview, TakesTheNewestUserText) {
  const json image_only = {{"role", "user"},
                           {"content", {json{{"type", "image_url"}, {"image_url", "u"}}}}};
  // Roles match exactly, so "User" is skipped. Within a message the first part whose text is a
  // string wins. An empty string counts as found, unlike a numeric content. The prompt is used
  // only when messages is missing or no array; an empty array already rules it out.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {{{"messages",
         {{{"role", "user"}, {"content", "first"}},
          {{"role", "assistant"}, {"content", "answer"}},
          {{"role", "user"}, {"content", " second\n"}}}}},
       "second"},
      // A user message with only an image is passed over.
      {{{"messages", {{{"role", "user"}, {"content", "older"}}, image_only}}}, "older"},
      {{{"messages",
         {{{"role", "user"},
           {"content",
            {json{{"type", "text"}, {"text", 5}}, json{{"type", "text"}, {"text", "part"}},
             json{{"type", "text"}, {"text", "later"}}}}}}}},
       "part"},
      {{{"messages", {{{"role", "user"}, {"content", ""}}, {{"role", "user"}, {"content", 3}}}}},
       ""},
      {{{"messages",
         {{{"role", "User"}, {"content", "x"}}, {{"role", "system"}, {"content", "s"}}}}},
       std::nullopt},
      {{{"messages", json::array()}, {"prompt", "ignored"}}, std::nullopt},
      {{{"messages", {image_only}}}, std::nullopt},
      {{{"messages", "x"}, {"prompt", "complete this"}}, "complete this"},
      {{{"prompt", "complete this"}}, "complete this"},
      {{{"prompt", {"a"}}}, std::nullopt},
      {json::array({"prompt"}), std::nullopt},
  };
  for (const auto& [body, preview] : cases) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(find_prompt_preview(body), preview);
  }
}

}  // namespace
}  // namespace tesmari::daemon::proxy
