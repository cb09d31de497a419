/*
 * Checks the text that the proxy logs for a request's prompt, and the log event that carries it. A
 * body takes one of three forms: a block per message, a prompt with its byte length, or the raw
 * body when it has neither or does not parse. Each form opens with a header line and closes with a
 * separator, and a text that grows too long loses its middle, so that both ends stay readable. The
 * last test sends prompts through the logging call and reads the captured events.
 */
#include "daemon/proxy/prompt_log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/log_capture.hpp"
#include "util/utf8.hpp"

namespace tesmari::daemon::proxy {
namespace {

// Every expected text ends with this line and no newline after it.
const std::string kSeparator(80, '=');

TEST(PromptLogText, WritesOneBlockPerMessage) {
  // The prefix has 22 bytes, so with 978 more the URL is exactly 1000 bytes long, the number that
  // the redacted form below reports. The count covers the whole URL, not just its base64 part.
  const std::string png = "data:image/png;base64," + std::string(978, 'A');
  // Each message exercises another shape: a named user with mixed parts, null content with one
  // complete and one malformed tool call, tool answers with and without a name, a numeric content,
  // and an element that is no object but is still counted and gets a header.
  const std::string body =
      R"({"model":"m","stream":true,"temperature":0.7,"max_tokens":null,)"
      R"("max_completion_tokens":9,"reasoning_effort":"high","messages":[)"
      R"({"role":"system","content":"Be brief."},)"
      R"({"role":"user","name":"ann","content":[{"type":"text","text":"What is this?"},)"
      R"({"type":"image_url","image_url":{"url":")" +
      png +
      R"("}},{"type":"input_video"},{"type":"input_audio","data":1},"raw"]},)"
      R"({"role":"assistant","content":null,"tool_calls":[)"
      R"({"id":"c1","function":{"name":"look","arguments":"{\"q\":1}"}},{"function":7}]},)"
      R"({"role":"tool","tool_call_id":"c1","name":"look","content":"seen"},)"
      R"({"role":"tool","tool_call_id":"c2","content":{"k":[1]},"tool_calls":null},)"
      R"({"content":42},"odd"]})";
  // Sizes: 9 + the redacted array + 4 (null) + 4 + 9 ({"k":[1]}) + 2 (42).
  const std::string parts =
      R"([{"text":"What is this?","type":"text"},{"image_url":{"url":"data:image/png;base64,<base64 omitted, 1000 bytes>"},"type":"image_url"},{"type":"input_video"},{"data":1,"type":"input_audio"},"raw"])";
  // The array counts in its serialized form, with sorted members and the image data already cut,
  // not at the size the client sent. The last message, "odd", has no content and adds nothing.
  const std::size_t size = 9 + parts.size() + 4 + 4 + 9 + 2;
  // max_tokens is present as null, and that hides max_completion_tokens: the header shows null and
  // not 9.
  EXPECT_EQ(prompt_log_text("/v1/chat/completions", "m", body),
            ">>> [PROMPT] /v1/chat/completions for model 'm' (7 message(s), ~" +
                std::to_string(size) +
                " chars | stream=true, temp=0.7, max_tokens=null, reasoning=high) :\n"
                "--- [1/7] role: system ---\n"
                "Be brief.\n"
                "--- [2/7] role: user (name: ann) ---\n"
                "What is this?\n"
                "[image_url]\n"
                "[input_video]\n"
                "{\"data\":1,\"type\":\"input_audio\"}\n"
                "\"raw\"\n"
                "--- [3/7] role: assistant ---\n"
                "[tool_call: look (id: c1) with args: {\"q\":1}]\n"
                "[tool_call: unknown (id: ) with args: {}]\n"
                "--- [4/7] role: tool (name: look, call_id: c1) ---\n"
                "seen\n"
                "--- [5/7] role: tool (call_id: c2) ---\n"
                "{\"k\":[1]}\n"
                "[tool_calls: null]\n"
                "--- [6/7] role: unknown ---\n"
                "42\n"
                "--- [7/7] role: unknown ---\n" +
                kSeparator);
}

TEST(PromptLogText, ShowsParametersOnlyOfTheExpectedKinds) {
  // A stream that is no boolean and a reasoning_effort that is no string are dropped from the
  // header, while a temperature of the wrong kind is shown as JSON, quotes included.
  // max_completion_tokens stands in when max_tokens is absent.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"messages":[],"stream":"yes","reasoning_effort":1})", ""},
      {R"({"messages":[],"max_completion_tokens":256})", " | max_tokens=256"},
      {R"({"messages":[],"temperature":"hot","stream":false})", " | stream=false, temp=\"hot\""},
      // Numbers as the client wrote them.
      {R"({"messages":[],"temperature":1E-1,"max_tokens":-0})", " | temp=1E-1, max_tokens=-0"},
  };
  for (const auto& [body, suffix] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(prompt_log_text("/p", std::nullopt, body),
              ">>> [PROMPT] /p for model 'unknown' (0 message(s), ~0 chars" + std::string(suffix) +
                  ") :\n" + kSeparator);
  }
}

TEST(PromptLogText, WritesAPromptWithItsByteLength) {
  // The length is in bytes after decoding: the escaped é takes two, so héllo has 6.
  EXPECT_EQ(
      prompt_log_text("/v1/completions", "m", R"({"prompt":"h\u00e9llo","max_tokens":5})"),
      ">>> [PROMPT] /v1/completions for model 'm' (6 chars | max_tokens=5) :\nh\xC3\xA9llo\n" +
          kSeparator);
  // A messages member that is no array does not count, so the prompt is used. Being an array, it
  // is written as compact JSON, which has 7 characters.
  EXPECT_EQ(prompt_log_text("/v1/completions", "m", R"({"messages":{},"prompt":["a",1]})"),
            ">>> [PROMPT] /v1/completions for model 'm' (7 chars) :\n[\"a\",1]\n" + kSeparator);
}

TEST(PromptLogText, WritesOtherBodiesRaw) {
  // 129 nested arrays are one level more than the 128 the proxy parses, so this valid JSON is
  // logged raw like plain text.
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // In the raw form the base64 data is not cut out: the body is expected back unchanged.
  const std::string png = R"({"input":"data:image/png;base64,)" + std::string(200, 'A') + "\"}";
  for (const std::string& body : {std::string("plain text"), std::string(R"({"input":"x"})"),
                                  std::string("[1,2]"), too_deep, png}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(prompt_log_text("/v1/embeddings", "e", body),
              ">>> [PROMPT] /v1/embeddings for model 'e' (raw body len: " +
                  std::to_string(body.size()) + " bytes):\n" + body + "\n" + kSeparator);
  }
  // The literal is split because b is a hex digit and would otherwise extend the \xFF escape. The
  // length in the header is that of the body as received, 3 bytes, although the replacement
  // character makes the logged text longer.
  EXPECT_EQ(prompt_log_text("/p", std::nullopt,
                            "a\xFF"
                            "b"),
            ">>> [PROMPT] /p for model 'unknown' (raw body len: 3 bytes):\na\xEF\xBF\xBD"
            "b\n" +
                kSeparator);
}

// An over-long text keeps its start and its end, each cut between characters, so the
// newest messages and the closing line are always logged.
TEST(PromptLogText, KeepsTheStartAndTheEndOfALongText) {
  const auto header = [](std::size_t body_size) {
    return ">>> [PROMPT] /p for model 'm' (raw body len: " + std::to_string(body_size) +
           " bytes):\n";
  };
  // Header, body and separator together stay within the limit here, so nothing is cut and no note
  // appears.
  const std::string fitting(15'000, 'y');
  EXPECT_EQ(prompt_log_text("/p", "m", fitting), header(15'000) + fitting + "\n" + kSeparator);

  // Text of two-byte characters, shifted by one byte at either end, so that each cut
  // falls inside a character in some of the cases; the ill-formed byte is replaced.
  const std::string middle = [] {
    std::string text;
    for (int i = 0; i < 30'000; ++i) text += "\xC3\xA9";
    return text;
  }();
  for (const std::size_t before : {0, 1}) {
    for (const std::size_t after : {0, 1}) {
      SCOPED_TRACE(fmt::format("{} {}", before, after));
      // The ill-formed byte sits near the end, in the part that is kept, so its replacement can be
      // checked there.
      const std::string body =
          std::string(before, 'b') + middle + std::string(after, 'a') + "\xFF" + "end";
      const std::string text = prompt_log_text("/p", "m", body);
      EXPECT_LE(text.size(), kPromptLogLimit);
      EXPECT_TRUE(text.starts_with(header(body.size()) + std::string(before, 'b') + "\xC3\xA9"));
      EXPECT_TRUE(text.ends_with("\xC3\xA9" + std::string(after, 'a') + "\xEF\xBF\xBD" + "end\n" +
                                 kSeparator));
      EXPECT_TRUE(util::is_valid_utf8(text));
      // The note counts what the whole text would have had and what it leaves out.
      const std::size_t note = text.find("\n[prompt truncated: ");
      // Without the note the offsets computed from it below would be meaningless, so the test
      // stops here.
      ASSERT_NE(note, std::string::npos);
      // Steps past the bracket and the newline, so that the note's span covers both its own line
      // breaks.
      const std::size_t note_end = text.find("]\n", note) + 2;
      // What remains of the text itself once the inserted note and the separator are taken off;
      // the separator is left out of the total as well.
      const std::size_t shown = text.size() - (note_end - note) - kSeparator.size();
      // The 2 is the growth of the ill-formed byte from one byte to the three of its replacement,
      // and the 1 is the newline after the body. With no shift at either end the body has 60000 +
      // 1 + 3 = 60004 bytes, so the total is 60007 plus the header.
      const std::size_t total = header(body.size()).size() + body.size() + 2 + 1;
      EXPECT_EQ(text.substr(note, note_end - note),
                fmt::format("\n[prompt truncated: {} of {} bytes left out here]\n", total - shown,
                            total));
    }
  }
}

// Twenty requests with huge prompts once kept 84 MB in the log ring; a long conversation
// was logged without its newest messages.
TEST(PromptLogText, CapsTheReadableFormOfALargePrompt) {
  const std::string huge(4 << 20, 'x');
  // Each end begins with the last x of the 4 MiB run, which shows that the cut lies inside the run
  // and that what follows it survives whole.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"messages":[{"role":"user","content":")" + huge +
           R"("},{"role":"user","content":"after"}]})",
       "x\n--- [2/2] role: user ---\nafter\n"},
      {R"({"prompt":")" + huge + R"(after"})", "xafter\n"},
  };
  for (const auto& [body, end] : cases) {
    const std::string text = prompt_log_text("/p", "m", body);
    EXPECT_LE(text.size(), kPromptLogLimit);
    EXPECT_TRUE(text.starts_with(">>> [PROMPT] /p for model 'm' (")) << text.substr(0, 100);
    EXPECT_TRUE(text.contains(" bytes left out here]\n"));
    EXPECT_TRUE(text.ends_with(std::string(end) + kSeparator)) << text.substr(text.size() - 200);
  }
}

TEST(LogPrompt, EmitsOneInfoEventOfTheProxy) {
  test_support::LogCapture capture;
  log_prompt("/v1/chat/completions", "m", R"({"messages":[{"role":"user","content":"hi"}]})");
  // A long conversation reaches the log with its newest message and its closing line.
  const std::string long_body = R"({"messages":[{"role":"user","content":")" +
                                std::string(20'000, 'x') +
                                R"("},{"role":"user","content":"newest"}]})";
  log_prompt("/v1/chat/completions", "m", long_body);
  // Stops the test before the events are indexed if one of the calls logged nothing or more than
  // one event.
  ASSERT_EQ(capture.events().size(), 2u);
  EXPECT_TRUE(capture.events()[1].message.ends_with("newest\n" + kSeparator));
  EXPECT_EQ(capture.events()[0].level, log::Level::Info);
  EXPECT_EQ(capture.events()[0].target, "tesmari::daemon::proxy");
  EXPECT_EQ(capture.events()[0].message,
            ">>> [PROMPT] /v1/chat/completions for model 'm' (1 message(s), ~2 chars) :\n"
            "--- [1/1] role: user ---\nhi\n" +
                kSeparator);
}

}  // namespace
}  // namespace tesmari::daemon::proxy
