// The in-place reading of request bodies against the parsed document it stands in for:
// each case is a body, and every answer must be the document's.
#include "daemon/proxy/body_peek.hpp"

#include <gtest/gtest.h>

#include "daemon/proxy/body_json.hpp"
#include "daemon/proxy/body_json_check.hpp"
#include "daemon/proxy/compact_json_text.hpp"
#include "daemon/proxy/json_text.hpp"
#include "daemon/proxy/prompt_preview.hpp"

namespace tesmari::daemon::proxy {
namespace {

using namespace std::string_literals;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

void expect_as_document(const std::string& body) {
  SCOPED_TRACE(body.size() > 200 ? body.substr(0, 200) + "..." : body);
  const auto parsed = parse_body_json(body);
  const auto checked = check_body_json(body);
  ASSERT_EQ(checked.has_value(), parsed.has_value());
  const BodyPeek peek = peek_body(checked ? std::optional(*checked) : std::nullopt);
  if (!parsed) {
    EXPECT_FALSE(peek.model);
    EXPECT_FALSE(peek.preview);
    return;
  }
  const std::string* model = find_string_member(*parsed, "model");
  EXPECT_EQ(peek.model, model ? std::optional(*model) : std::nullopt);
  EXPECT_EQ(peek.preview, find_prompt_preview(*parsed));
  CompactText compact(&checked->tokens);
  compact.append_compact(checked->value);
  EXPECT_EQ(compact.str(), serialize_body(*parsed));
  // Stepping over the noted long strings reads what reading every byte reads.
  for (const std::string_view word : {"video_url", "x", ""}) {
    EXPECT_EQ(json_text::holds_word(checked->value, word, &checked->tokens),
              json_text::holds_word(checked->value, word))
        << word;
  }
}

TEST(BodyPeek, TheGrammarIsTheParsers) {
  const std::string cases[] = {
      "",
      " ",
      "{}",
      " {\"a\" : [1, 2 , {}]}\r\n\t",
      "{} {}",
      "{\"a\":1,}",
      "[1,]",
      "[,1]",
      "{\"a\" 1}",
      "{1:2}",
      "\"text\"",
      "tru",
      "true",
      "nulls",
      "[true,false,null]",
      // numbers
      "0",
      "-0",
      "01",
      "-",
      "1.",
      ".5",
      "1.5e",
      "1e+",
      "2E-3",
      "-12.50e+01",
      "1e400",
      "-1e400",
      "1e-400",
      "123456789012345678",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1" + std::string(400, '0'),
      // strings
      "\"\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\u12\"",
      "\"\\x\"",
      "\"a\tb\"",
      "\"\\u0000\\u001f\x7f\"",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xC3\"",
      "\"unterminated",
      // byte-order mark, NUL
      "\xEF\xBB\xBF{\"model\":\"m\"}",
      "\xEF\xBB{}",
      " \xEF\xBB\xBF{}",
      "{}\0junk"s,
      "{\"a\":\"x\0y\"}"s,
      // nesting
      nested(kMaxBodyJsonDepth),
      nested(kMaxBodyJsonDepth + 1),
      "{\"a\":" + nested(kMaxBodyJsonDepth - 1) + "}",
      "{\"a\":" + nested(kMaxBodyJsonDepth) + "}",
      // compact text: key order, equal keys, escapes in keys
      R"({"z":1,"a":{"d":[1.0,1E2,-0],"c":"\u0041"},"a\u0000b":null,"b":2,"b":3})",
  };
  for (const std::string& body : cases) expect_as_document(body);
}

TEST(BodyPeek, ModelAndPreviewAreTheDocumentsOwn) {
  const std::string long_text = std::string(100, 'x');
  const std::string cases[] = {
      R"({"model":"m","messages":[{"role":"user","content":"hi"}]})",
      R"({"model":1,"mod\u0065l":"escaped key","model":"last wins"})",
      R"({"model":"first","model":2})",
      R"(["model","m"])",
      R"({"messages":[{"role":"user","content":"one"},{"role":"assistant","content":"two"}]})",
      R"({"messages":[{"content":"c","role":"user","role":"system"},{"role":"user","content":[1]}]})",
      R"({"messages":[{"role":"user","content":[{"type":"image_url"},{"type":"text","text":5},)"
      R"({"text":"second","type":"text"},{"type":"text","text":"third"}]}]})",
      R"({"messages":{"role":"user"},"prompt":"from the prompt"})",
      R"({"messages":[],"prompt":"not used"})",
      R"({"prompt":"a","prompt":"  b\u0085\u0009c  "})",
      R"({"prompt":""})",
      R"({"prompt":"   \u0001\u007f\u0080  "})",
      "{\"prompt\":\"  " + long_text + "  \"}",
      "{\"prompt\":\"" + std::string(47, 'a') + "\\u00e9\\u00e9\\u00e9   \"}",
      "{\"prompt\":\"" + std::string(49, 'a') + "\\u00e9" + std::string(9000, ' ') + "\"}",
      "{\"prompt\":\"" + std::string(50, 'a') + std::string(9000, ' ') + "b\"}",
      "{\"prompt\":\"" + std::string(9000, ' ') + "\\u3000\\u00a0a\\u2028\"}",
      "{\"prompt\":\"" + std::string(5000, ' ') + long_text + std::string(5000, ' ') + "\"}",
  };
  for (const std::string& body : cases) expect_as_document(body);
}

TEST(BodyPeek, StringsEndWhereverTheirEscapesAndCharactersFall) {
  // Escaped quotes and backslashes, and characters of two and three bytes, on either side
  // of every point where a reader of strings changes its step.
  for (std::size_t length = 10; length <= 40; ++length) {
    const std::string run(length, 'a');
    for (const std::string tail : {"\\\"", "\\\\", "\\u0022", "\xC3\xA9", "\xE2\x82\xAC"}) {
      expect_as_document("{\"model\":\"" + run + tail + "\",\"" + run + tail + "\":[\"" + tail +
                         run + "\"],\"messages\":[{\"role\":\"user\",\"content\":\"" + run + tail +
                         run + "\"}]}");
    }
  }
}

TEST(BodyPeek, LongStringsReadAsTheyDo) {
  const std::string plain(TokenIndex::kShortest, 'x');
  const std::string escaped = std::string(TokenIndex::kShortest, 'x') + "\\\"\\u00e9\\\\";
  const std::string cases[] = {
      // a long user text, then members and messages after it
      "{\"messages\":[{\"content\":\"" + plain +
          "\",\"role\":\"user\"},{\"role\":\"user\","
          "\"content\":[{\"type\":\"text\",\"text\":\"" +
          escaped + "\"}]}],\"model\":\"m\"}",
      // a long key, long strings in arrays, one that ends in an escaped quote
      "{\"" + plain + "\":[\"" + plain + "\",\"" + escaped + "\"],\"video_url\":\"" + plain +
          "\\\"\"}",
      // a long string that is not closed, or holds a raw control byte
      "{\"prompt\":\"" + plain,
      "{\"prompt\":\"" + plain + "\n\"}",
      // the whole body one long string
      "\"" + escaped + "\"",
  };
  for (const std::string& body : cases) expect_as_document(body);
}

}  // namespace
}  // namespace tesmari::daemon::proxy
