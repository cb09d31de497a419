/*
 * Feeds typed lines to the menu and path prompts through a RecordingConsole and compares the
 * answer and the printed text. A RecordingConsole without lines stands for closed input.
 */
#include "cli/doctor/prompts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/recording_console.hpp"

namespace tesmari::cli::doctor {
namespace {

using test_support::RecordingConsole;

std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t found = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++found;
  }
  return found;
}

TEST(DoctorPromptChoice, AnswersAndRetries) {
  struct Case {
    std::vector<std::string> input;
    std::size_t chosen;
    std::size_t invalid;
  };
  // The result is a zero-based index, while the user types from 1. A blank line or the end of
  // input picks the last entry, here 2. The last case has two bad lines, then input ends, so the
  // result is 2 after two complaints.
  const Case cases[] = {
      {{}, 2, 0},
      {{"\n"}, 2, 0},
      {{" \t\r\n"}, 2, 0},
      {{"1\n"}, 0, 0},
      {{"  2 \n"}, 1, 0},
      {{"+3\n"}, 2, 0},
      {{"0\n", "4\n", "-1\n", "1.0\n", "+\n", "two\n", "2"}, 1, 6},
      {{"99999999999999999999999\n", "+-1\n"}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    RecordingConsole console(c.input);
    EXPECT_EQ(prompt_choice(console, {"Start", "Run", "Skip"}), c.chosen);
    EXPECT_EQ(count(console.out(), "  Invalid choice.\n"), c.invalid);
    EXPECT_EQ(count(console.out(), "Choice [1-3]: "), c.invalid + 1);
  }
}

TEST(DoctorPromptChoice, MenuShownOnceAboveTheQuestions) {
  RecordingConsole console({"x\n", "1\n"});
  prompt_choice(console, {"Start", "Skip"});
  // The typed newline is not part of the recorded output, so the complaint follows the question on
  // the same line.
  EXPECT_EQ(console.out(),
            "\n  1) Start\n  2) Skip\n\nChoice [1-2]:   Invalid choice.\nChoice [1-2]: ");
}

TEST(DoctorPromptPath, TrimmedAnswerOrNothing) {
  RecordingConsole typed({"  /opt/my vllm/bin/vllm \n"});
  EXPECT_EQ(prompt_path(typed), "/opt/my vllm/bin/vllm");
  EXPECT_EQ(typed.out(), "Path to vllm binary: ");
  RecordingConsole blank({"   \n"});
  EXPECT_EQ(prompt_path(blank), std::nullopt);
  RecordingConsole closed;
  EXPECT_EQ(prompt_path(closed), std::nullopt);
}

}  // namespace
}  // namespace tesmari::cli::doctor
