/*
 * Checks how a shell line, cut by shell_words, becomes one argument list for each command that
 * simple_commands keeps. The quoted cases tie the two functions together: a bare & ends a command
 * while "&" is an argument, so the words have to carry that difference from the first function to
 * the second.
 */
#include "engine/recipe/simple_commands.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// In the second case &&, | and ; cut the line into four commands, and the echo at the end is
// dropped, which leaves three. Shell keywords are not interpreted: then stays as the first word of
// its command and fi becomes a command of its own.
TEST(SimpleCommands, CutsAtOperatorsAndDropsRedirectionsAndMentions) {
  const std::pair<std::string_view, Commands> cases[] = {
      {"nohup srv -m a --port 1 > /tmp/log 2>&1 &", {{"nohup", "srv", "-m", "a", "--port", "1"}}},
      {"cd /x && srv --a 1 | tee log; echo done",
       {{"cd", "/x"}, {"srv", "--a", "1"}, {"tee", "log"}}},
      {"srv --x 1; srv2 --y >>log <in 2>/dev/null &>all", {{"srv", "--x", "1"}, {"srv2", "--y"}}},
      // Quoted, an operator or a redirection is a word like any other.
      {R"(srv --sep "&" '>' "|" ">"x --log-disable >"$LOG")",
       {{"srv", "--sep", "&", ">", "|", ">x", "--log-disable"}}},
      {"srv --config <(cat c)", {{"srv", "--config", "<(cat", "c)"}}},
      // Commands that only name a program start nothing.
      {R"(echo "starting srv" && printf '%s' srv)", {}},
      {"pkill -f srv || true", {{"true"}}},
      {"if [ -x /opt/srv ]; then srv --a; fi", {{"then", "srv", "--a"}, {"fi"}}},
      {"if ! pgrep srv; then", {{"then"}}},
  };
  for (const auto& [line, commands] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(simple_commands(shell_words(line)), commands);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
