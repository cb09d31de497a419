#include "cli/run/chat_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/recording_console.hpp"

namespace tesmari::cli::run {
namespace {

using test_support::RecordingConsole;

std::string answer(std::string_view text) {
  return R"(data: {"choices":[{"delta":{"content":")" + std::string(text) + "\"}}]}\n\n";
}
std::string thought(std::string_view text) {
  return R"(data: {"choices":[{"delta":{"reasoning_content":")" + std::string(text) +
         "\"}}]}\n\n";
}

struct StreamCase {
  const char* name;
  std::vector<std::string> body;  // the pieces as they arrive
  std::string shown;              // with colour
  std::string reply;
};

class ChatStreamCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ChatStreamCases, ShowsTheAnswerAndCollectsItsText) {
  const StreamCase& c = GetParam();
  RecordingConsole console;
  ChatStream stream(console, Colour::On);
  for (const std::string& piece : c.body) ASSERT_TRUE(stream.push(piece));
  stream.finish();
  EXPECT_EQ(console.out(), c.shown);
  EXPECT_EQ(stream.reply(), c.reply);
  EXPECT_EQ(console.err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Events, ChatStreamCases,
    ::testing::Values(
        StreamCase{"PiecesInOrder", {answer("Hel") + answer("lo"), answer(" you")},
                   "Hello you", "Hello you"},
        StreamCase{"CrlfLines",
                   {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"},
                   "a",
                   "a"},
        StreamCase{"DataWithoutTheSpaceIsSkipped",
                   {"data:{\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n" + answer("yes")},
                   "yes",
                   "yes"},
        StreamCase{"ReadingGoesOnAfterDone",
                   {answer("a") + "data: [DONE]\n\n" + answer("b")},
                   "ab",
                   "ab"},
        StreamCase{"ReasoningAndAnswerInOneEvent",
                   {R"(data: {"choices":[{"delta":{"content":"B","reasoning_content":"A"}}]})"
                    "\n"},
                   "\x1b[2mA\x1b[0m\nB",
                   "B"},
        StreamCase{"OneLineFeedBetweenReasoningAndAnswer",
                   {thought("t1") + thought("t2") + answer("a1") + answer("a2")},
                   "\x1b[2mt1\x1b[0m\x1b[2mt2\x1b[0m\na1a2",
                   "a1a2"},
        StreamCase{"EmptyStringsCountLikeOthers",
                   {thought("") + answer("")},
                   "\x1b[2m\x1b[0m\n",
                   ""},
        StreamCase{"AllReasoningEndsWithoutALineFeed", {thought("hmm")}, "\x1b[2mhmm\x1b[0m", ""},
        StreamCase{"ALastLineWithoutALineFeed",
                   {"data: {\"choices\":[{\"delta\":{\"content\":\"end\"}}]}"},
                   "end",
                   "end"},
        StreamCase{"EventsWithoutAStringDeltaShowNothing",
                   {"data: {\"choices\":[]}\n"
                    "data: {\"choices\":[{\"delta\":null}]}\n"
                    "data: {\"choices\":{\"delta\":{\"content\":\"x\"}}}\n"
                    "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n"
                    "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n"
                    "data: [1,2]\n"
                    "data: not json\n"
                    ": a comment\n"
                    "event: message\n"
                    "Data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"},
                   "",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatStream, ReasoningIsPlainWithoutColour) {
  RecordingConsole console;
  ChatStream stream(console, Colour::Off);
  stream.push(thought("think") + answer("say"));
  EXPECT_EQ(console.out(), "think\nsay");
}

TEST(ChatStream, AClosedOutputStopsTheReading) {
  RecordingConsole console;
  console.close_output_after(1);
  ChatStream stream(console, Colour::On);
  EXPECT_FALSE(stream.push(answer("a") + answer("b") + answer("c")));
  EXPECT_EQ(console.out(), "a");
}

}  // namespace
}  // namespace tesmari::cli::run
