/*
 * Checks how "[", "test" and "[[ ]]" are decided while a script is read rather than run. Each case
 * is parsed by ShellParser; a "[[ ]]" node goes straight to evaluate_condition, while a plain
 * command has its words expanded to fields first and then goes to evaluate_test. Both use the same
 * expander over the fixture's variables, and the answer is Success, Failure or Unknown.
 */
#include "engine/recipe/shell_conditions.hpp"

#include <gtest/gtest.h>

#include "engine/recipe/shell_grammar.hpp"
#include "support/case_label.hpp"

namespace tesmari::engine::recipe {
namespace {

constexpr auto S = ShellStatus::Success;
constexpr auto F = ShellStatus::Failure;
constexpr auto U = ShellStatus::Unknown;

// Stands in for the evaluator behind the expander: substitutions are not run, so "$(hostname)"
// stays without a known value.
class NoSubstitutions final : public ShellExpansionHost {
 public:
  bool run_substitution(const ShellSubstitution&) override { return true; }
  void refuse(std::string) override {}
};

class ShellConditionsTest : public ::testing::Test {
 protected:
  ShellConditionsTest() {
    const auto set = [&](std::string_view name, std::string value) {
      variables_.assign(name, make_shell_value(ShellText(std::move(value))));
    };
    set("GPU", "1");
    set("EMPTY", "");
    set("HOST", "gpu-box");
    set("N", "8");
    // A value that is known in part: "x" followed by text that a run alone could supply. It is
    // surely not empty, so -n succeeds, but comparing it with "x" stays Unknown.
    variables_.assign("PARTLY", make_shell_value([] {
                        ShellText text("x");
                        text.append(ShellText::unknown("$(hostname)"));
                        return text;
                      }()));
    // LATER is a name the script sets somewhere but has not set yet, so it reads as empty and
    // unset. FORMAT is not listed and could come from the environment, so tests on it are Unknown.
    variables_.set_script_names({"LATER"});
  }

  // The status of the test command (or "[[ … ]]") that `script` is.
  ShellStatus status(std::string_view script) {
    ShellParser parser(script, 0, true, 0);
    auto command = parser.next_command();
    EXPECT_TRUE(command && *command) << script;
    const ShellCommand& node = (*command)->items[0].and_or.pipelines[0].commands[0];
    if (const auto* conditional = std::get_if<ShellConditional>(&node.node)) {
      // No result from the evaluation is reported as Unknown.
      return evaluate_condition(*conditional->expression, expander_).value_or(U);
    }
    std::vector<ShellValuePtr> args;
    const auto& simple = std::get<ShellSimpleCommand>(node.node);
    // Word 0 is "[" or "test" itself. One word may expand to several fields or to none, so the
    // arguments are collected field by field.
    for (std::size_t at = 1; at < simple.words.size(); ++at) {
      auto fields = expander_.fields(simple.words[at]);
      EXPECT_TRUE(fields);
      if (fields) args.insert(args.end(), fields->begin(), fields->end());
    }
    // evaluate_test takes the operands alone, and the "test" form has no closing bracket to
    // remove.
    if (!args.empty() && args.back()->text.text == "]") args.pop_back();
    return evaluate_test(args, expander_);
  }

  NoSubstitutions host_;
  ShellVariables variables_;
  // Declared after host_ and variables_, which it is initialised with; members are built in order
  // of declaration.
  ShellExpander expander_{variables_, host_};
};

// Decided where the script's own values decide; Unknown where the machine or a value
// only a run knows does.
TEST_F(ShellConditionsTest, DecidesTestsFromTheScriptsValues) {
  // An Unknown part does not spoil a result the other part settles: -f /x || true is Success and
  // -f /x && false is Failure, but -f /x && true stays Unknown. Quoting the pattern in "[[ ]]"
  // makes its "*" literal, so "gpu-*" no longer matches gpu-box. There -eq also takes arithmetic,
  // 2*4 = 8, while "[ abc -eq 1 ]" fails.
  const std::pair<std::string_view, ShellStatus> cases[] = {
      {"[ \"$GPU\" = \"1\" ]", S},
      {"[ \"$GPU\" != 1 ]", F},
      {"[ \"$GPU\" == 1 ]", S},
      {"[ -n \"$EMPTY\" ]", F},
      {"[ -z \"$EMPTY\" ]", S},
      {"[ -z \"$LATER\" ]", S},
      {"[ ! -n \"$GPU\" ]", F},
      {"[ \"$N\" -ge 4 ]", S},
      {"[ abc -eq 1 ]", F},
      {"[ \"$GPU\" = 1 -a \"$N\" -lt 4 ]", F},
      {"[ \"$GPU\" = 0 -o \\( -n x \\) ]", S},
      {"test -n \"$GPU\"", S},
      {"[ \"$GPU\" ]", S},
      {"[ ]", F},
      {"[ -n \"$FORMAT\" ]", U},
      {"[ -f /etc/gpu ]", U},
      {"[ \"$(hostname)\" = gpu ]", U},
      {"[ -n \"$PARTLY\" ]", S},
      {"[ \"$PARTLY\" = x ]", U},
      {"[ -v GPU ]", S},
      {"[ -v LATER ]", F},
      {"[ -v FORMAT ]", U},
      {"[[ $HOST == gpu-* ]]", S},
      {"[[ $HOST == \"gpu-*\" ]]", F},
      {"[[ $HOST != *box && -n $GPU ]]", F},
      {"[[ -f /x || $GPU == 1 ]]", S},
      {"[[ -f /x && $GPU == 1 ]]", U},
      {"[[ -f /x && $GPU == 0 ]]", F},
      {"[[ ! ( $N -gt 4 ) ]]", F},
      {"[[ $N -eq 2*4 ]]", S},
      {"[[ $HOST < h ]]", S},
      {"[[ $HOST =~ ^gpu ]]", U},
      {"[[ \"$hostname\" == \"tux3\" ]]", U},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(status(script), expected);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
