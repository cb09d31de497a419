#include "platform/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesmari::platform {
namespace {

TEST(QuoteArgument, QuotesOnlyWhatTheCRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string_view arg;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\with space\)", R"("C:\with space\\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

TEST(IsBatchFile, ByTheExtensionWindowsRuns) {
  const std::pair<std::string_view, bool> cases[] = {
      {R"(C:\tools\run.bat)", true},
      {R"(C:\tools\RUN.CMD)", true},
      {"run.Bat", true},
      {R"(C:\tools\run.bat. . )", true},
      {"C:/tools/run.cmd", true},
      {R"(C:\tools\run.exe)", false},
      {R"(C:\tools.bat\run)", false},
      {R"(C:\tools\run.bat.exe)", false},
      {".bat", true},
      {"bat", false},
      {"", false},
  };
  for (const auto& [program, batch] : cases) EXPECT_EQ(is_batch_file(program), batch) << program;
}

TEST(BatchCommand, QuotesEveryParameter) {
  struct Case {
    std::string_view arg;
    std::string_view parameter;
  };
  const Case cases[] = {
      {"b&echo.>marker.txt", R"("b&echo.>marker.txt")"},
      {"c|echo.>marker.txt", R"("c|echo.>marker.txt")"},
      {"a value with blanks", R"("a value with blanks")"},
      {R"(say "hi")", R"("say ""hi""")"},
      {R"(a\"b)", R"("a\\""b")"},
      {R"(tail\)", R"("tail\\")"},
      {R"(C:\dir\x)", R"("C:\dir\x")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args{std::string(c.arg)};
    EXPECT_EQ(batch_command(R"(C:\t\run.bat)", args),
              std::string(R"(""C:\t\run.bat" )") + std::string(c.parameter) + "\"")
        << c.arg;
  }
}

// What cmd reads as its own: an & | < > ^ ( ) outside double quotes, or a % anywhere.
std::vector<std::size_t> live_characters(std::string_view line) {
  std::vector<std::size_t> live;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos)
      live.push_back(i);
    if (c == '%') live.push_back(i);
  }
  return live;
}

TEST(BatchCommand, LeavesCmdNothingToActOnWhateverTheArguments) {
  const std::vector<std::string> args{
      R"(")",      R"(""&calc)",  R"(x"&calc&")", R"(\"&calc)",   "^&^|",
      "(a)&(b)",   R"(\\"|more)", "a\"b\"c&d",   "!OS!",        "<in >out",
      "2>&1",
  };
  const auto line = batch_command(R"(C:\t\run.bat)", args);
  ASSERT_TRUE(line.has_value());
  // cmd removes the outer quotes (/s) and parses what lies between them.
  ASSERT_TRUE(line->starts_with('"') && line->ends_with('"'));
  EXPECT_EQ(live_characters(std::string_view(*line).substr(1, line->size() - 2)),
            std::vector<std::size_t>{})
      << *line;
}

TEST(BatchCommand, RefusesWhatCmdCannotCarryNamingIt) {
  struct Case {
    std::string arg;
    std::string_view error;
  };
  const Case cases[] = {
      {"one\ntwo",
       R"(the argument "one\ntwo" cannot be passed to a batch file: it holds a line break)"},
      {"one\rtwo",
       R"(the argument "one\rtwo" cannot be passed to a batch file: it holds a line break)"},
      {std::string("one\0two", 7),
       R"(the argument "one\0two" cannot be passed to a batch file: it holds a NUL character)"},
      {"%OS%",
       R"(the argument "%OS%" cannot be passed to a batch file: it holds a % sign, which cmd.exe expands)"},
      {"100%",
       R"(the argument "100%" cannot be passed to a batch file: it holds a % sign, which cmd.exe expands)"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args{"fine", c.arg};
    EXPECT_EQ(batch_command("run.bat", args), std::unexpected(std::string(c.error)));
  }
  EXPECT_FALSE(batch_command(R"(C:\100%\run.bat)", {}).has_value());
}

}  // namespace
}  // namespace tesmari::platform
