/*
 * Checks the command line from words to result: Cli::parse returns either a filled command record
 * or a ParseExit holding the text to print and the exit status. Help and version requests also
 * arrive as a ParseExit, told apart from usage errors by status. The tests go through parse or
 * help_of, which supply the program name, and compare records, error texts and help layouts, many
 * of them character for character.
 */
#include "main/cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tesmari::main {
namespace {

namespace cmd = commands;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Puts a program path in front, as a real argument list has it, so cases list only what the user
// types. The usage texts show just its last part, "tesmari".
std::expected<Cli, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/tesmari");
  return Cli::parse(words);
}

// Brackets around each word keep empty words and inner spaces visible in a failure message.
std::string describe(const std::vector<std::string>& words) {
  std::string text = "tesmari";
  for (const auto& word : words) text += " [" + word + "]";
  return text;
}

struct ParseCase {
  // The words after the program name.
  std::vector<std::string> words;
  Command expected;
};

TEST(CliParse, FillsTheRecordOfEveryCommand) {
  // Fields not named in an expected record keep their defaults, so a case also fails when an
  // option touches a field it should not. Short options can be bundled, with a value at the end:
  // "-vp5" is --verbose and port 5, "-fn 50" is --follow and limit 50. After "--" a word starting
  // with a dash is a plain argument. Numbers are decimal with an optional plus sign, so "010" is
  // 10. An empty host and a keepalive of 0 are values, not absent options.
  const ParseCase cases[] = {
      {{"serve"}, cmd::Serve{}},
      {{"serve", "-p", "8080", "--vllm-port=9000", "--vllm-host", "", "--keepalive", "0",
        "--auto-load", "--auto-evict", "-v", "--allow-custom-binaries"},
       cmd::Serve{.port = 8080,
                  .vllm_port = 9000,
                  .vllm_host = "",
                  .keepalive = 0,
                  .auto_load = true,
                  .auto_evict = true,
                  .verbose = true,
                  .allow_custom_binaries = true}},
      {{"serve", "--port", "65535", "--keepalive", "18446744073709551615"},
       cmd::Serve{.port = 65535, .keepalive = 18446744073709551615u}},
      {{"serve", "-vp5"}, cmd::Serve{.port = 5, .verbose = true}},
      {{"run", "qwen"}, cmd::Run{.model = "qwen"}},
      {{"run", "qwen", "hello  there "}, cmd::Run{.model = "qwen", .prompt = "hello  there "}},
      {{"run", "--", "-odd-name"}, cmd::Run{.model = "-odd-name"}},
      {{"run", "status"}, cmd::Run{.model = "status"}},
      {{"models"}, cmd::Models{}},
      {{"list"}, cmd::Models{}},
      {{"ps"}, cmd::Ps{}},
      {{"status"}, cmd::Status{}},
      {{"reload"}, cmd::Reload{}},
      {{"stop"}, cmd::Stop{}},
      {{"up"}, cmd::Up{}},
      {{"down"}, cmd::Down{}},
      {{"debug"}, cmd::Debug{}},
      {{"debug", "on"}, cmd::Debug{.action = DebugAction::On}},
      {{"debug", "off"}, cmd::Debug{.action = DebugAction::Off}},
      {{"auto-evict"}, cmd::AutoEvict{}},
      {{"auto-evict", "status"}, cmd::AutoEvict{.action = AutoEvictAction::Status}},
      {{"show", "qwen"}, cmd::Show{.model = "qwen"}},
      {{"pull", "org/Model-7B"}, cmd::Pull{.model = "org/Model-7B"}},
      {{"add", "mine"}, cmd::Add{.name = "mine"}},
      {{"add", "mine", "-f", "run.sh", "-F"},
       cmd::Add{.name = "mine", .from = "run.sh", .force = true}},
      {{"add", "--force", "mine", "--from=x.sh"},
       cmd::Add{.name = "mine", .from = "x.sh", .force = true}},
      {{"cp", "a", "b"}, cmd::Cp{.src = "a", .dst = "b"}},
      {{"pick"}, cmd::Pick{}},
      {{"pick", "qwen"}, cmd::Pick{.model = "qwen"}},
      {{"rm", "qwen"}, cmd::Rm{.model = "qwen"}},
      {{"rm", "-f", "qwen"}, cmd::Rm{.model = "qwen", .force = true}},
      {{"doctor"}, cmd::Doctor{}},
      {{"doctor", "--fix"}, cmd::Doctor{.fix = true}},
      {{"plugin", "opencode", "enable"},
       cmd::Plugin{cmd::Opencode{.action = OpencodeAction::Enable}}},
      {{"plugin", "opencode", "disable"},
       cmd::Plugin{cmd::Opencode{.action = OpencodeAction::Disable}}},
      {{"plugin", "opencode", "status"},
       cmd::Plugin{cmd::Opencode{.action = OpencodeAction::Status}}},
      {{"gui"}, cmd::Gui{}},
      {{"logs"}, cmd::Logs{.follow = false, .limit = 200}},
      {{"logs", "-n", "0", "-f"}, cmd::Logs{.follow = true, .limit = 0}},
      {{"logs", "-fn", "50"}, cmd::Logs{.follow = true, .limit = 50}},
      {{"logs", "-n50"}, cmd::Logs{.limit = 50}},
      {{"logs", "--limit=+7"}, cmd::Logs{.limit = 7}},
      {{"logs", "--limit", "010"}, cmd::Logs{.limit = 10}},
      {{"run", "caf\xc3\xa9"}, cmd::Run{.model = "caf\xc3\xa9"}},
  };
  for (const auto& [words, expected] : cases) {
    const auto cli = parse(words);
    // Stops at the first refused case, because the record read below exists only on success; the
    // parser's own error text is printed with it.
    ASSERT_TRUE(cli.has_value()) << describe(words) << "\n" << cli.error().text;
    EXPECT_EQ(cli->command, expected) << describe(words);
  }
}

// The index is the position of the record among the alternatives of Command, so adding or moving
// an alternative shifts the ones after it. "list" gives 2, the same as "models", because an alias
// has no alternative of its own.
TEST(CliParse, CommandNumbersFollowTheListingOrder) {
  EXPECT_EQ(parse({"serve"})->command.index(), 0u);
  EXPECT_EQ(parse({"list"})->command.index(), 2u);
  EXPECT_EQ(parse({"plugin", "opencode", "status"})->command.index(), 18u);
  EXPECT_EQ(parse({"logs"})->command.index(), 20u);
}

struct UsageErrorCase {
  std::vector<std::string> words;
  // The whole text also holds the usage and a closing hint, which the loop checks only in part.
  std::string message;  // part of the error text
};

TEST(CliParse, UsageErrorsGoToStandardErrorWithStatusTwo) {
  // Ports stop at 65535 and keepalive at the largest 64-bit value. A number out of range and a
  // text that is no number get different messages. Repeating a switch is an error, whether written
  // "-v -v" or "-vv", and so is mixing the long and short form of one option. A mistyped command
  // gets a tip only when a similar one exists: "mdoels" does, while for "zzzzzz" the usage follows
  // at once. The byte ff can't occur in UTF-8, and ed a0 80 would encode a surrogate, which UTF-8
  // forbids.
  const UsageErrorCase cases[] = {
      {{"serve", "--port", "65536"}, "65536 is not in 0..=65535"},
      {{"serve", "--vllm-port", "70000"}, "70000 is not in 0..=65535"},
      {{"serve", "--keepalive", "18446744073709551616"}, "is not in 0..=18446744073709551615"},
      {{"serve", "-p", "0x10"}, "'0x10' is not a whole number"},
      {{"serve", "-p", " 5"}, "' 5' is not a whole number"},
      {{"serve", "-p", "1.5"}, "'1.5' is not a whole number"},
      {{"serve", "-p", ""}, "'' is not a whole number"},
      {{"logs", "-n", "-1"}, "'-1' is not a whole number"},
      {{"logs", "-n", "+"}, "'+' is not a whole number"},
      {{"serve", "-v", "-v"}, "the argument '--verbose' cannot be used multiple times"},
      {{"serve", "-vv"}, "the argument '--verbose' cannot be used multiple times"},
      {{"serve", "--port", "1", "-p", "2"}, "the argument '--port' cannot be used multiple times"},
      {{"serve", "--verbose=false"}, "disallowed flag override"},
      {{"serve", "-p"}, "--port"},
      {{"serve", "--bogus"}, "unexpected argument '--bogus' found"},
      {{"serve", "-V"}, "unexpected argument '-V' found"},
      {{"serve", "run"}, "unexpected argument 'run' found"},
      {{"run"}, "model is required"},
      {{"cp", "a"}, "dst is required"},
      {{"run", "a", "b", "c"}, "unexpected argument 'c' found"},
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"mdoels"},
       "unrecognized subcommand 'mdoels'\n\n  tip: a similar subcommand exists: 'models'"},
      {{"zzzzzz"}, "unrecognized subcommand 'zzzzzz'\n\nUsage: tesmari <COMMAND>"},
      {{"debug", "maybe"}, "unrecognized subcommand 'maybe'"},
      {{"plugin", "opencod"}, "tip: a similar subcommand exists: 'opencode'"},
      {{"debug", "on", "off"}, "unexpected argument 'off' found"},
      {{"help", "bogus"}, "unrecognized subcommand 'bogus'"},
      {{"run", "\xff"}, "invalid UTF-8"},
      {{"run", "a", "\xed\xa0\x80"}, "invalid UTF-8"},
  };
  for (const auto& [words, message] : cases) {
    const auto cli = parse(words);
    ASSERT_FALSE(cli.has_value()) << describe(words);
    EXPECT_EQ(cli.error().status, ParseExit::kUsageErrorStatus) << describe(words);
    // Whatever the cause, an error opens with the same prefix and closes with the same hint,
    // ending in a newline.
    EXPECT_THAT(cli.error().text, StartsWith("error: ")) << describe(words);
    EXPECT_THAT(cli.error().text, HasSubstr(message)) << describe(words);
    EXPECT_THAT(cli.error().text, EndsWith("For more information, try '--help'.\n"));
  }
}

TEST(CliParse, UsageErrorNamesTheUsageOfTheFailingCommand) {
  // The option is named in its long form, and the usage line is that of "serve", not of the
  // program as a whole.
  EXPECT_EQ(parse({"serve", "--port", "65536"}).error().text,
            "error: --port: 65536 is not in 0..=65535\n\n"
            "Usage: tesmari serve [OPTIONS]\n\n"
            "For more information, try '--help'.\n");
}

TEST(CliParse, MissingNestedCommandPrintsThatCommandsHelpAsUsageError) {
  // Without a needed subcommand there is no "error: " line to look for: the text is the help of
  // the deepest command reached, but the status is still that of a usage error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "Usage: tesmari <COMMAND>\n"},
      {{"plugin"}, "Usage: tesmari plugin <COMMAND>\n"},
      {{"plugin", "opencode"}, "Usage: tesmari plugin opencode <COMMAND>\n"},
  };
  for (const auto& [words, usage] : cases) {
    const auto cli = parse(words);
    ASSERT_FALSE(cli.has_value()) << describe(words);
    EXPECT_EQ(cli.error().status, ParseExit::kUsageErrorStatus);
    EXPECT_THAT(cli.error().text, HasSubstr(usage));
    EXPECT_THAT(cli.error().text, HasSubstr("\nCommands:\n"));
  }
}

// Parses words that ask for help or the version and returns that exit for its text. The checks use
// EXPECT because the ASSERT macros work only in functions returning void.
ParseExit help_of(std::vector<std::string> words) {
  auto cli = parse(std::move(words));
  EXPECT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status, ParseExit::kHelpStatus);
  return cli.error();
}

TEST(CliHelp, VersionOnTheTopLevelOnly) {
  EXPECT_EQ(help_of({"--version"}).text, "tesmari 0.1.0\n");
  EXPECT_EQ(help_of({"-V"}).text, "tesmari 0.1.0\n");
  // Subcommands don't know the version option, so here it is an ordinary usage error.
  EXPECT_EQ(parse({"serve", "--version"}).error().status, ParseExit::kUsageErrorStatus);
}

TEST(CliHelp, TopLevelListsCommandsInOrderWithoutTheHiddenAlias) {
  const std::string help = help_of({"--help"}).text;
  EXPECT_THAT(help, HasSubstr("Usage: tesmari <COMMAND>\n"));
  // Neighbouring rows are matched as one string, which fixes their order and the column of the
  // descriptions and would fail if the alias had a row between them.
  EXPECT_THAT(help, HasSubstr("\n  serve       Start the tesmari daemon\n"
                              "  run         Load a model and start interactive chat\n"
                              "  models      List available models\n"));
  EXPECT_THAT(help, HasSubstr("\n  logs        Show daemon logs\n"
                              "  help        Print this message or the help of the given "
                              "subcommand(s)\n\nOptions:\n"));
  // The match is case-sensitive, so "List available models" does not trip it. A command
  // description containing "list" in lower case would.
  EXPECT_THAT(help, Not(HasSubstr("list")));
  EXPECT_THAT(help, HasSubstr("  -V, --version  Print version\n"));
  // At the top level the short option, the long option and the help command print the same text.
  EXPECT_EQ(help_of({"-h"}).text, help);
  EXPECT_EQ(help_of({"help"}).text, help);
}

TEST(CliHelp, UsesTheProgramFileName) {
  // The usage shows the last part of the first word, so a renamed or linked program reports the
  // name it was started by.
  const auto cli = Cli::parse({"/opt/bin/tm", "serve", "--bogus"});
  EXPECT_THAT(cli.error().text, HasSubstr("Usage: tm serve [OPTIONS]\n"));
}

TEST(CliHelp, CommandHelpLayout) {
  // Compared whole, because the spacing matters: arguments and options share one description
  // column, two spaces after the widest entry, "-f, --from <FROM>".
  EXPECT_EQ(help_of({"add", "-h"}).text,
            "Add a new recipe\n"
            "\n"
            "Usage: tesmari add [OPTIONS] <NAME>\n"
            "\n"
            "Arguments:\n"
            "  <NAME>             Recipe name\n"
            "\n"
            "Options:\n"
            "  -f, --from <FROM>  Import from a launch script: .sh (bash), .bat or .cmd\n"
            "  -F, --force        Overwrite existing recipe if it already exists\n"
            "  -h, --help         Print help\n");
  // An option with a default value shows it after the description.
  EXPECT_THAT(help_of({"logs", "--help"}).text,
              HasSubstr("  -n, --limit <LIMIT>  Number of log entries to show [default: 200]\n"));
  EXPECT_THAT(help_of({"run", "--help"}).text, HasSubstr("Usage: tesmari run <MODEL> [PROMPT]\n"));
  // The brackets mark the subcommand as optional, since "debug" alone is a valid command; "plugin"
  // shows <COMMAND> instead.
  EXPECT_THAT(help_of({"debug", "-h"}).text, HasSubstr("Usage: tesmari debug [COMMAND]\n"));
  // Help for the alias is that of the command it stands for, under the main name.
  EXPECT_THAT(help_of({"list", "--help"}).text, HasSubstr("Usage: tesmari models\n"));
}

// The blank line in front is part of the expected text: it separates the list from the options
// above.
constexpr std::string_view kEndpointsStart =
    "\n\nAPI Endpoints (default port 11435):\n\n  Management:\n";
// Ends in a single newline, and with EndsWith nothing may follow it.
constexpr std::string_view kEndpointsEnd =
    "    GET  /v1/models/{id}      Get specific model\n"
    "    *    /v1/*                 Proxied to backend (chat/completions, completions, etc.)\n";

TEST(CliHelp, OnlyTheLongHelpOfServeEndsWithTheEndpointList) {
  const std::string long_help = help_of({"serve", "--help"}).text;
  EXPECT_THAT(long_help, HasSubstr(kEndpointsStart));
  EXPECT_THAT(long_help, EndsWith(kEndpointsEnd));
  const std::string endpoints = long_help.substr(long_help.find("API Endpoints"));
  // The two constants fix only the start and the end of the list. Counting newlines from the
  // heading on catches a line added or lost in between; a new endpoint needs this number raised.
  EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), '\n'), 27);
  // The help command gives the long form, not the short one.
  EXPECT_EQ(help_of({"help", "serve"}).text, long_help);

  const std::string short_help = help_of({"serve", "-h"}).text;
  EXPECT_THAT(short_help, Not(HasSubstr("API Endpoints")));
  // Only a command whose two forms differ points to the longer one; "add" prints plain "Print
  // help".
  EXPECT_THAT(short_help,
              HasSubstr("  -h, --help                   Print help (see more with '--help')\n"));
}

TEST(CliHelp, HelpCommandFollowsNestedWords) {
  // Each word after "help" goes one level deeper, so the help shown is that of the last word.
  EXPECT_THAT(help_of({"help", "plugin", "opencode"}).text,
              HasSubstr("Usage: tesmari plugin opencode <COMMAND>\n"));
  // "help" also works below the top level, where the words after it are read from that command on.
  EXPECT_THAT(help_of({"plugin", "help", "opencode", "enable"}).text,
              StartsWith("Enable the opencode-tesmari plugin in OpenCode config\n\n"
                         "Usage: tesmari plugin opencode enable\n"));
  EXPECT_THAT(help_of({"debug", "help", "on"}).text, HasSubstr("Usage: tesmari debug on\n"));
  // Aliases are resolved here too.
  EXPECT_THAT(help_of({"help", "list"}).text, HasSubstr("Usage: tesmari models\n"));
}

}  // namespace
}  // namespace tesmari::main
