#include "cli/run/event_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmari::cli::run {
namespace {

using ::testing::ElementsAre;

// The lines handed on for `pieces` pushed one after the other, then the end.
std::vector<std::string> lines_of(const std::vector<std::string>& pieces,
                                  std::size_t max_line_bytes = kMaxEventLineBytes) {
  EventLines lines(max_line_bytes);
  std::vector<std::string> seen;
  auto collect = [&seen](std::string_view line) {
    seen.emplace_back(line);
    return true;
  };
  for (const std::string& piece : pieces) lines.push(piece, collect);
  lines.finish(collect);
  return seen;
}

TEST(EventLines, ALineSplitInsideACharacterIsDecodedWhole) {
  // "é" is C3 A9; the cut falls between its two bytes, then a piece holds two lines.
  EXPECT_THAT(lines_of({"data: caf\xC3", "\xA9\nda", "ta: 1\ndata: 2\n"}),
              ElementsAre("data: caf\xC3\xA9", "data: 1", "data: 2"));
}

TEST(EventLines, OneCarriageReturnBeforeTheLineFeedGoes) {
  EXPECT_THAT(lines_of({"a\r\n\r\nb\r\r\nc\rd\n"}), ElementsAre("a", "", "b\r", "c\rd"));
}

TEST(EventLines, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_THAT(lines_of({"x\xFFy\n", "z\xC3\n"}), ElementsAre("x\uFFFDy", "z\uFFFD"));
}

TEST(EventLines, TheLastLineWithoutALineFeedCountsAtTheEnd) {
  EXPECT_THAT(lines_of({"one\ntw", "o"}), ElementsAre("one", "two"));
  EXPECT_THAT(lines_of({"one\n"}), ElementsAre("one"));
}

TEST(EventLines, LinesOverTheLimitAreDroppedWhole) {
  EXPECT_THAT(lines_of({"12345\nab", "cdef", "gh\nok\n", "123456"}, 5), ElementsAre("12345", "ok"));
  EXPECT_THAT(lines_of({"123456\nab", "c\n"}, 5), ElementsAre("abc"));
}

TEST(EventLines, AHandlerThatStopsGetsNoFurtherLines) {
  EventLines lines;
  std::vector<std::string> seen;
  auto first_only = [&seen](std::string_view line) {
    seen.emplace_back(line);
    return false;
  };
  EXPECT_FALSE(lines.push("a\nb\nc\n", first_only));
  EXPECT_THAT(seen, ElementsAre("a"));
}

}  // namespace
}  // namespace tesmari::cli::run
