/*
 * Expands single shell words against variables the fixture holds and compares the results as plain
 * strings. A snippet is lexed into one word, the expander turns it into fields or one text, and a
 * label helper renders the values, with angle brackets around what stays as written. When
 * expansion stops, the reason handed to the host becomes a "(stopped) " string, so refusals are
 * compared like values. Variables set in a test stay set until it ends, so the order of
 * assignments and checks matters.
 */
#include "engine/recipe/shell_expander.hpp"

#include <gtest/gtest.h>

#include "engine/recipe/shell_lexer.hpp"
#include "support/case_label.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_text_label.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;
using Fields = std::vector<std::string>;

// Stands in for the side that runs commands: it starts nothing and records what the expander asks
// for, so tests can check both the requests and the reasons for stopping.
class Host final : public ShellExpansionHost {
 public:
  // Keeps the text inside the substitution, without its $( ) or backticks, and answers true each
  // time, so no test here covers a host that answers false.
  bool run_substitution(const ShellSubstitution& substitution) override {
    ran.push_back(substitution.text);
    return true;
  }
  void refuse(std::string reason) override { refusal = std::move(reason); }
  std::vector<std::string> ran;
  // Holds the last reason and is not cleared between expansions; fields() and text() read it only
  // when the expander returned no value.
  std::string refusal;
};

// Reads just the first token: "'{a,b}' {a} {}" yields the quoted word alone, so a case with blanks
// outside quotes or braces tests its first word. A lexer error fails the test but does not abort
// it, and an empty word is returned to let the caller go on.
ShellWord word_of(std::string_view text) {
  ShellLexer lexer(text, 0, true, 0);
  auto token = lexer.next();
  EXPECT_TRUE(token && token->kind == ShellToken::Kind::Word) << text;
  return token ? token->word : ShellWord{};
}

class ShellExpanderTest : public ::testing::Test {
 protected:
  void set(std::string_view name, std::string_view value) {
    variables_.assign(name, make_shell_value(ShellText(std::string(value))));
  }
  // Indices run from 0 without gaps, so ${A[1]} is the second value given.
  void set_array(std::string_view name, std::vector<std::string> values) {
    ShellArray array;
    for (std::size_t i = 0; i < values.size(); ++i) {
      array.indexed[static_cast<std::int64_t>(i)] = make_shell_value(ShellText(values[i]));
    }
    variables_.assign_array(name, std::move(array));
  }
  // Expands with field splitting, one entry per resulting word. An empty list means the word
  // vanished, which differs from one empty string: $EMPTY gives {}, "$EMPTY" in quotes gives {""}.
  Fields fields(std::string_view text) {
    Fields out;
    const auto expanded = expander_.fields(word_of(text));
    if (!expanded) return {"(stopped) " + host_.refusal};
    for (const ShellValuePtr& value : *expanded) out.push_back(test_support::marked(value->text));
    return out;
  }
  // Expands to a single text without splitting, so "${PORT:+--port $PORT}" stays "--port 8000"
  // where fields() would give two entries.
  std::string text(std::string_view word) {
    const auto expanded = expander_.text(word_of(word));
    return expanded ? test_support::marked((*expanded)->text) : "(stopped) " + host_.refusal;
  }
  void expect_fields(std::initializer_list<std::pair<std::string_view, Fields>> cases) {
    for (const auto& [word, expected] : cases) {
      SCOPED_TRACE(test_support::one_line(word));
      EXPECT_EQ(fields(word), expected);
    }
  }

  ScopedEnv home_{"HOME", "/home/ann"};
  ScopedEnv gpu_{"TESMARI_TEST_GPU", std::nullopt};
  Host host_;
  ShellVariables variables_;
  // Refers to the variables and the host, so it is declared after them: members are built in order
  // of declaration and destroyed in reverse.
  ShellExpander expander_{variables_, host_};
};

// Unquoted expansions split at blanks as bash splits them; quotes keep a word whole and
// an empty quoted word a word; what the script never sets stays as written, one word.
TEST_F(ShellExpanderTest, SplitsWhatUnquotedExpansionsGive) {
  set("ARGS", "--max-model-len 8192\n--enforce-eager");
  set("EMPTY", "");
  set("M", "org/m");
  // The blank in the first value tells the forms apart: quoted [@] keeps "--a 1" whole, unquoted
  // splits it. With text around quoted [@], the x joins the first value and the y the last, giving
  // "x--a 1" and "by".
  set_array("A", {"--a 1", "b"});
  expect_fields({
      {"$ARGS", {"--max-model-len", "8192", "--enforce-eager"}},
      {"\"$ARGS\"", {"--max-model-len 8192\n--enforce-eager"}},
      {"x${M}y", {"xorg/my"}},
      {"$EMPTY", {}},
      {"\"$EMPTY\"", {""}},
      {"''", {""}},
      {"\"${A[@]}\"", {"--a 1", "b"}},
      {"${A[@]}", {"--a", "1", "b"}},
      {"\"x${A[@]}y\"", {"x--a 1", "by"}},
      {"\"${A[*]}\"", {"--a 1 b"}},
      {"\"${NONE[@]}\"", {"<${NONE[@]}>"}},
      {"$UNSET_BY_SCRIPT", {"<$UNSET_BY_SCRIPT>"}},
      {"a\"$@\"", {"a<$@>"}},
      {"--p=$M_X", {"--p=<$M_X>"}},
      {"$M/$ARGS", {"org/m/--max-model-len", "8192", "--enforce-eager"}},
  });
  set("IFS", ",");
  set("LIST", "a,b,,c");
  // IFS comes last because it would change how $ARGS splits above. A comma, unlike a blank, does
  // not merge with its neighbour, so "a,b,,c" keeps an empty field between the two commas.
  expect_fields({{"$LIST", {"a", "b", "", "c"}}});
}

TEST_F(ShellExpanderTest, ExpandsBracesFirst) {
  set("X", "1");
  // Braces open before variables are put in, so {$X,y} becomes $X and y, then 1 and y. A leading
  // zero sets the width: {08..10} gives 08, 09, 10. Unquoted JSON falls apart at its comma and
  // loses its quotes.
  expect_fields({
      {"a{b,c}d", {"abd", "acd"}},
      {"{\"a\":1,\"b\":2}", {"a:1", "b:2"}},
      {"{1..3}", {"1", "2", "3"}},
      {"{08..10}", {"08", "09", "10"}},
      {"{c..a}", {"c", "b", "a"}},
      {"{$X,y}", {"1", "y"}},
      {"'{a,b}' {a} {}", {"{a,b}"}},
  });
  EXPECT_EQ(fields("{a} {}"), Fields({"{a}"}));
  // Past the limit the whole expansion stops; no shortened list comes back.
  EXPECT_EQ(fields("{1..100000}"), Fields({"(stopped) brace expansion makes more than 10000 "
                                           "words of one"}));
}

// The defaults of variables the script does not set come from the environment (never a
// hub token), else from their default, nested ones too; ":+" and the other forms need a
// variable the script sets.
TEST_F(ShellExpanderTest, TakesDefaultsAndAlternatives) {
  set("PORT", "8000");
  set("EMPTY", "");
  set("B", "b");
  EXPECT_EQ(text("${PORT:-1}"), "8000");
  EXPECT_EQ(text("${TESMARI_TEST_GPU:-0}"), "0");
  EXPECT_EQ(text("${TESMARI_TEST_GPU-0}"), "0");
  // The colon decides about empty values: ":-" replaces them as if unset, while plain "-" on the
  // next line keeps the empty value.
  EXPECT_EQ(text("${EMPTY:-9}"), "9");
  EXPECT_EQ(text("${EMPTY-9}"), "");
  EXPECT_EQ(text("${A:-${B:-c}/x}"), "b/x");
  // A and C are unset, so the inner default gives HOME: /home/ann, then /x from the outer default,
  // then /y from after the closing brace.
  EXPECT_EQ(text("${A:-${C:-${HOME}}/x}/y"), "/home/ann/x/y");
  EXPECT_EQ(text("\"${A:-a b}\""), "a b");
  // Quotes around or inside the default keep "a b" together; without them the default's own text
  // splits like any unquoted expansion.
  EXPECT_EQ(fields("${A:-a b}"), Fields({"a", "b"}));
  EXPECT_EQ(fields("${A:-\"a b\"}"), Fields({"a b"}));
  EXPECT_EQ(text("${PORT:+--port $PORT}"), "--port 8000");
  EXPECT_EQ(text("/a${EMPTY:+:$EMPTY}/b"), "/a/b");
  EXPECT_EQ(text("/a${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"),
            "/a<${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}>");
  EXPECT_EQ(text("${1:-org/d}"), "org/d");
  // ":=" assigns what it gives.
  EXPECT_EQ(text("${NEW:=x}"), "x");
  EXPECT_EQ(text("$NEW"), "x");
  {
    ScopedEnv gpu("TESMARI_TEST_GPU", "3");
    EXPECT_EQ(text("${TESMARI_TEST_GPU:-0}"), "3");
    EXPECT_EQ(text("$TESMARI_TEST_GPU"), "<$TESMARI_TEST_GPU>");
    EXPECT_EQ(text("${TESMARI_TEST_GPU:+x}"), "<${TESMARI_TEST_GPU:+x}>");
  }
  ScopedEnv token("HF_TOKEN", "hf_secret");
  EXPECT_EQ(text("${HF_TOKEN:-}"), "");
  // A name the script sets later is empty until then, but its default may come from the
  // environment still.
  variables_.set_script_names({"LATER"});
  EXPECT_EQ(text("[$LATER]"), "[]");
  EXPECT_EQ(text("${LATER:-d}"), "d");
}

TEST_F(ShellExpanderTest, TakesWholeNamesAndTheUsersHome) {
  set("M", "x");
  set("MODEL", "y");
  set("HOME", "/script/home");
  // A bare name runs as far as name characters go, so $MODEL_DIR is neither $MODEL nor $M with a
  // tail; the braces in ${M}_DIR end the name early.
  EXPECT_EQ(text("\"$MODEL $M $MODEL_DIR ${M}_DIR\""), "y x <$MODEL_DIR> x_DIR");
  // The script's own assignment to HOME loses to the environment's value set by the fixture.
  EXPECT_EQ(text("\"$HOME/models ${HOME}\""), "/home/ann/models /home/ann");
  // A value put in is not expanded again.
  set("LONG", "$S/x");
  EXPECT_EQ(text("$LONG"), "$S/x");
}

TEST_F(ShellExpanderTest, OperatesOnValues) {
  set("P", "/models/qwen/Qwen3-8B.Q4.gguf");
  set("S", "a-b-c");
  set_array("A", {"x.gguf", "y.gguf"});
  // One # or % removes the shortest match, two the longest: ${P%.*} drops ".gguf" but ${P%%.*}
  // drops ".Q4.gguf". The blank in ${S: -1} keeps it from reading as a ":-" default. On a quoted
  // array the operation applies to each value.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"${P##*/}", "Qwen3-8B.Q4.gguf"},
      {"${P#*/}", "models/qwen/Qwen3-8B.Q4.gguf"},
      {"${P%.*}", "/models/qwen/Qwen3-8B.Q4"},
      {"${P%%.*}", "/models/qwen/Qwen3-8B"},
      {"${P%/*}", "/models/qwen"},
      {"${S/-/_}", "a_b-c"},
      {"${S//-/_}", "a_b_c"},
      {"${S/#a/A}", "A-b-c"},
      {"${S/%c/C}", "a-b-C"},
      {"${S//[ab]}", "--c"},
      {"${S:2}", "b-c"},
      {"${S:1:3}", "-b-"},
      {"${S: -1}", "c"},
      {"${S^^}", "A-B-C"},
      {"${S^}", "A-b-c"},
      {"${#S}", "5"},
      {"${#A[@]}", "2"},
      {"\"${A[@]%.gguf}\"", "x y"},
      {"${A[1]}", "y.gguf"},
      {"${A[-1]}", "y.gguf"},
      {"$((2 * ${#S} + 1))", "11"},
      {"${UNSET##*/}", "<${UNSET##*/}>"},
      {"${!P}", "<${!P}>"},
      {"${S/\"-\"/+}", "a+b-c"},
  };
  for (const auto& [word, expanded] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(text(word), expanded);
  }
}

// A command substitution runs (a server may start in it); its output stays as written.
TEST_F(ShellExpanderTest, RunsSubstitutionsAndKeepsTheirTextAsWritten) {
  // The quotes inside $( ) do not close the outer ones, so /bin still belongs to the same word.
  EXPECT_EQ(text("\"$(dirname \"$0\")/bin\""), "<$(dirname \"$0\")>/bin");
  EXPECT_EQ(text("`nproc`"), "<`nproc`>");
  EXPECT_EQ(host_.ran, (std::vector<std::string>{"dirname \"$0\"", "nproc"}));
}

// Doubling a value per line would ask for terabytes: the import stops at 1 MiB a text.
TEST_F(ShellExpanderTest, RefusesTextsPastTheBound) {
  set("A", std::string(600'000, 'a'));
  // Each value fits alone, but two make 1,200,000 bytes, over the 1,048,576 of 1 MiB.
  EXPECT_EQ(text("$A$A"), "(stopped) expanded text is longer than 1 MiB");
  // A value used whole is shared, never copied: no bound to reach.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(expander_.text(word_of("$A")).value()->text.text.size(), 600'000u);
}

}  // namespace
}  // namespace tesmari::engine::recipe
