/*
 * Checks the text of a log line, plain and coloured, the escaping of control characters in
 * messages, and the rule that turns colour off.
 */
#include "main/log_format.hpp"

#include <gtest/gtest.h>

namespace tesmari::main {
namespace {

using namespace std::chrono;

// 123 microseconds must print as .000123, which shows the zero padding.
const system_clock::time_point kTime = sys_days{2026y / 1 / 31} + 8h + 5min + 9s + 123us;

TEST(LogFormat, PlainLine) {
  // Levels are right-aligned to five characters, hence two spaces before INFO and one before
  // ERROR.
  EXPECT_EQ(format_log_line(kTime, log::Level::Info, "tesmari::config", "hello", Colour::Off),
            "2026-01-31T08:05:09.000123Z  INFO tesmari::config: hello\n");
  EXPECT_EQ(format_log_line(kTime, log::Level::Error, "t", "x", Colour::Off),
            "2026-01-31T08:05:09.000123Z ERROR t: x\n");
}

TEST(LogFormat, ColouredLine) {
  EXPECT_EQ(format_log_line(kTime, log::Level::Warn, "tesmari::x", "m", Colour::On),
            "\x1b[2m2026-01-31T08:05:09.000123Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mtesmari::x\x1b[0m\x1b[2m:\x1b[0m m\n");
}

TEST(LogFormat, EscapesTerminalControlsButKeepsLines) {
  // c2 9b is U+009B, a control character, so it is escaped; the é after it stays.
  EXPECT_EQ(format_log_line(kTime, log::Level::Info, "t", "a\x1b[2Jb\x07\x08\x7f\n\tc\xc2\x9b\xc3\xa9",
                            Colour::Off),
            "2026-01-31T08:05:09.000123Z  INFO t: a\\x1b[2Jb\\x07\\x08\\x7f\n\tc\\u{9b}\xc3\xa9\n");
}

TEST(LogFormat, ColourRule) {
  EXPECT_EQ(colour_from_env(nullptr), Colour::On);
  EXPECT_EQ(colour_from_env(""), Colour::On);
  EXPECT_EQ(colour_from_env("1"), Colour::Off);
}

}  // namespace
}  // namespace tesmari::main
