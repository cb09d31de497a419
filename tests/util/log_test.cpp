/*
 * Checks the size bound on log messages by capturing what the logging calls emit. A message within
 * kMaxMessageBytes passes unchanged; a longer one keeps its beginning and ends in a marker naming
 * the full size in bytes. The marker counts towards the bound, and the cut must not split a UTF-8
 * character.
 */
#include "util/log.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "util/utf8.hpp"

namespace tesmari::log {
namespace {

// The ellipsis takes three bytes in UTF-8, so the size of this string is larger than its visible
// length.
std::string marker(std::size_t full_size) {
  return fmt::format("\u2026 [{} bytes]", full_size);
}

TEST(LogMessageBound, KeepsShortMessagesAndCutsLongOnesNamingTheirSize) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string at_bound(kMaxMessageBytes, 'a');
  const std::string over(kMaxMessageBytes + 1, 'a');
  const std::vector<Case> cases = {
      {"", ""},
      {"hello", "hello"},
      {at_bound, at_bound},
      {over, std::string(kMaxMessageBytes - marker(over.size()).size(), 'a') + marker(over.size())},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps earlier messages out of the comparison.
    const test_support::LogCapture log;
    info("t", "{}", c.text);
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.expected}) << c.text.size();
    EXPECT_EQ(bounded_message(c.text, c.text.size()), c.expected) << c.text.size();
  }
}

TEST(LogMessageBound, AHugeArgumentIsCutBetweenCharactersWithinTheBound) {
  // Three-byte characters, so that a cut at the bound falls inside one of them.
  for (const std::size_t characters : {kMaxMessageBytes / 3, std::size_t{1} << 20}) {
    std::string huge;
    for (std::size_t i = 0; i < characters; ++i) huge += "\u20ac";
    const test_support::LogCapture log;
    warn("t", "Recipe not found: {}", huge);
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& message = messages[0];
    const std::string full = "Recipe not found: " + huge;
    EXPECT_LE(message.size(), kMaxMessageBytes);
    // Backing up to a character boundary gives up at most two bytes of a three-byte character.
    EXPECT_GT(message.size(), kMaxMessageBytes - 3);
    EXPECT_TRUE(util::is_valid_utf8(message));
    EXPECT_TRUE(message.ends_with(marker(full.size()))) << message.substr(message.size() - 40);
    const std::string head = message.substr(0, message.size() - marker(full.size()).size());
    EXPECT_TRUE(full.starts_with(head));
  }
}

TEST(LogMessageBound, FormatsOrdinaryMessagesExactly) {
  const test_support::LogCapture log;
  // The width pads 7 to three columns and the precision rounds 12.34 to 12.3.
  error("tesmari::x", "{} of {:>3} at {:.1f}% {}", "Load", 7, 12.34, std::string("done"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Load of   7 at 12.3% done"});
}

}  // namespace
}  // namespace tesmari::log
