#include "engine/process/output_lines.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::process {
namespace {

// Feeds the chunks in order and collects every line, the unfinished one included.
std::vector<std::string> split(std::initializer_list<std::string_view> chunks) {
  OutputLineSplitter splitter;
  std::vector<std::string> lines;
  for (std::string_view chunk : chunks) {
    for (auto& line : splitter.feed(chunk)) lines.push_back(std::move(line));
  }
  if (auto last = splitter.finish()) lines.push_back(std::move(*last));
  return lines;
}

using Lines = std::vector<std::string>;

TEST(OutputLineSplitter, CutsLinesAndRedrawsAtBareCarriageReturns) {
  EXPECT_EQ(split({"one\ntwo\r\n\nthree"}), (Lines{"one", "two", "", "three"}));
  EXPECT_EQ(split({"par", "tial\nrest", "\n"}), (Lines{"partial", "rest"}));
  // A progress bar leaves its last state.
  EXPECT_EQ(split({"10%\r20%\r30%\ndone\n"}), (Lines{"30%", "done"}));
  // A carriage return and its line feed in two reads, and a doubled carriage return.
  EXPECT_EQ(split({"line\r", "\nnext\r\r\n"}), (Lines{"line", "next"}));
  EXPECT_EQ(split({"50%\r", "60%"}), (Lines{"60%"}));
  EXPECT_EQ(split({"last\r"}), (Lines{"last"}));
  EXPECT_EQ(split({""}), Lines{});
  EXPECT_EQ(split({"bad \xFF byte\n"}), (Lines{"bad \xEF\xBF\xBD byte"}));
}

TEST(OutputLineSplitter, SplitsOverlongLinesBetweenCharacters) {
  constexpr std::size_t kMax = OutputLineSplitter::kMaxLineBytes;
  const std::string long_line(kMax * 2 + 10, 'x');
  const Lines pieces = split({long_line, "\n"});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), kMax);
  EXPECT_EQ(pieces[1].size(), kMax);
  EXPECT_EQ(pieces[2].size(), 10u);

  // A three-byte character across the limit moves whole into the next piece.
  const std::string euro = "\xE2\x82\xAC";
  const std::string text = std::string(kMax - 1, 'a') + euro + "b";
  const Lines cut = split({text.substr(0, kMax), text.substr(kMax)});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(kMax - 1, 'a'));
  EXPECT_EQ(cut[1], euro + "b");
}

}  // namespace
}  // namespace tesmari::engine::process
