#include "engine/recipe/shell_expansion.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;

struct ExpansionCase {
  std::string_view text;
  std::string_view expanded;
};

void expect_expansions(const ShellVars& vars, std::initializer_list<ExpansionCase> cases) {
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_shell_vars(c.text, vars).value_or("(refused)"), c.expanded);
  }
}

class ExpandShellVars : public ::testing::Test {
 protected:
  ScopedEnv home_{"HOME", "/home/ann"};
  ScopedEnv gpu_{"TESMARI_TEST_GPU", std::nullopt};
};

TEST_F(ExpandShellVars, ReplacesScriptVariablesAndDefaults) {
  expect_expansions(
      {{"PORT", "8000"}},
      {
          {"--port $PORT", "--port 8000"},
          {"--port ${PORT}", "--port 8000"},
          {"${PORT:-1}", "8000"},
          {"${TESMARI_TEST_GPU:-0}", "0"},
          {"${TESMARI_TEST_GPU:-}x", "x"},
          {"${TESMARI_TEST_GPU:-a:-b}", "a:-b"},
          // Unknown plain references and braces without ":-" stay.
          {"${TESMARI_TEST_GPU} $TESMARI_TEST_GPU", "${TESMARI_TEST_GPU} $TESMARI_TEST_GPU"},
          {"${A", "${A"},
          {"x ${PORT:-1} ${A", "x 8000 ${A"},
          // A bare reference takes the whole name, as in a shell.
          {"$PORTS $PORT_NAME $PORT/x $PORT-1", "$PORTS $PORT_NAME 8000/x 8000-1"},
      });
}

// A default runs to the "}" that closes its "${", and what it holds is expanded as at the
// top: references, braced or bare, and defaults nested in it.
TEST_F(ExpandShellVars, ExpandsWhatADefaultHolds) {
  ScopedEnv gpu("TESMARI_TEST_GPU", "3");
  expect_expansions({{"B", "b"}},
                    {
                        {"${A:-${HOME}/x}", "/home/ann/x"},
                        {"${A:-$HOME/x}", "/home/ann/x"},
                        {"${A:-${B}}", "b"},
                        {"${A:-${B}/x}", "b/x"},
                        {"${A:-${B:-c}}", "b"},
                        {"${A:-${C:-c}}", "c"},
                        {"${A:-${C:-${HOME}}/x}/y", "/home/ann/x/y"},
                        {"${A:-${TESMARI_TEST_GPU:-0}}", "3"},
                        {"${A:-${B:+--b $B}}", "--b b"},
                        // A variable that is set skips its default whole.
                        {"${B:-${HOME}/x}", "b"},
                        {"${TESMARI_TEST_GPU:-${HOME}/x}", "3"},
                        // The environment is read for defaults only, in a default too.
                        {"${A:-${TESMARI_TEST_GPU}}", "${TESMARI_TEST_GPU}"},
                        // Unclosed, it keeps the rest of the text.
                        {"${A:-${C}", "${A:-${C}"},
                        {"${A:-${C:-c}", "${A:-${C:-c}"},
                        // A "${" before the ":-" makes another form, which stays whole.
                        {"${A/${C:-x}/y}", "${A/${C:-x}/y}"},
                    });
  // A value put in is not scanned again for defaults.
  ScopedEnv value("TESMARI_TEST_GPU", "${A:-1}");
  expect_expansions({}, {{"${A:-${TESMARI_TEST_GPU:-0}}", "${A:-1}"}});
}

// Defaults nested as deep as a script's line can hold are expanded in one scan.
TEST_F(ExpandShellVars, ExpandsDeeplyNestedDefaults) {
  constexpr std::size_t kDepth = 150'000;
  std::string text;
  for (std::size_t i = 0; i < kDepth; ++i) text += "${A:-";
  text += 'x';
  text.append(kDepth, '}');
  EXPECT_EQ(expand_shell_vars(text, {}), "x");
}

// "${NAME:+word}": the word when the script gives NAME a value, nothing when that value
// is empty, and the whole form, nested braces included, when the script does not set it.
TEST_F(ExpandShellVars, TakesAlternativesOfScriptVariablesOnly) {
  ScopedEnv gpu("TESMARI_TEST_GPU", "3");
  expect_expansions({{"PORT", "8000"}, {"EMPTY", ""}},
                    {
                        {"${PORT:+--port $PORT} x", "--port 8000 x"},
                        {"/a${PORT:+:${PORT}}/b", "/a:8000/b"},
                        {"/a${EMPTY:+:${EMPTY}}/b", "/a/b"},
                        {"/a${TESMARI_TEST_GPU:+:${TESMARI_TEST_GPU}}/b",
                         "/a${TESMARI_TEST_GPU:+:${TESMARI_TEST_GPU}}/b"},
                        // Script variables inside a form that stays are still put in.
                        {"${TESMARI_TEST_GPU:+:${PORT}}", "${TESMARI_TEST_GPU:+:8000}"},
                        // The word is not scanned again in this pass; ":-" first is a default.
                        {"${PORT:+${X:-1}}", "${X:-1}"},
                        {"${X:-a:+b}", "a:+b"},
                        // Unclosed, it keeps the rest of the text, defaults included.
                        {"a ${PORT:+${X} ${Y:-1}", "a ${PORT:+${X} ${Y:-1}"},
                    });
}

// A value that still holds its own variable's reference (the script extends an inherited
// value) is put in once, whichever form of the reference the text uses.
TEST_F(ExpandShellVars, PutsAValueHoldingItsOwnReferenceInOnce) {
  expect_expansions({{"PATH", "/a:$PATH"}},
                    {{"/b:${PATH}", "/b:/a:$PATH"}, {"/b:$PATH:${PATH}", "/b:/a:$PATH:/a:$PATH"}});
  expect_expansions({{"PATH", "/a:${PATH}"}}, {{"/b:$PATH", "/b:/a:${PATH}"}});
}

TEST_F(ExpandShellVars, AnEmptyScriptValueBeatsTheDefault) {
  expect_expansions({{"PORT", ""}}, {{"${PORT:-9}", ""}, {"[$PORT]", "[]"}});
}

TEST_F(ExpandShellVars, TakesWholeNames) {
  expect_expansions({{"M", "x"}, {"MODEL", "y"}}, {{"$MODEL $M", "y x"}});
  expect_expansions({{"MODEL", "m"}}, {{"$MODEL_DIR/a ${MODEL}_DIR", "$MODEL_DIR/a m_DIR"}});
  expect_expansions({{"MODEL", "m"}, {"MODEL_DIR", "/d"}}, {{"$MODEL_DIR/$MODEL", "/d/m"}});
  expect_expansions({{"MOD\xC3\x88LE", "x"}}, {{"$MOD\xC3\x88LE/a", "x/a"}});
  // A value put in is not expanded again, as in a shell.
  expect_expansions({{"LONG", "$S/x"}, {"S", "/s"}}, {{"$LONG", "$S/x"}});
  expect_expansions({}, {{"$HOMEDIR $HOME_X", "$HOMEDIR $HOME_X"}});
}

TEST_F(ExpandShellVars, ReadsTheEnvironmentOnlyForDefaults) {
  ScopedEnv gpu("TESMARI_TEST_GPU", "3");
  expect_expansions(
      {}, {{"${TESMARI_TEST_GPU:-0}", "3"},
           {"$TESMARI_TEST_GPU ${TESMARI_TEST_GPU}", "$TESMARI_TEST_GPU ${TESMARI_TEST_GPU}"}});
  ScopedEnv empty("TESMARI_TEST_GPU", "");
  expect_expansions({}, {{"${TESMARI_TEST_GPU:-0}", ""}});
}

TEST_F(ExpandShellVars, NeverCopiesAHubTokenFromTheEnvironment) {
  ScopedEnv token("HF_TOKEN", "hf_secret");
  ScopedEnv old_token("HUGGING_FACE_HUB_TOKEN", "hf_secret");
  expect_expansions({}, {{"${HF_TOKEN:-}", ""}, {"${HUGGING_FACE_HUB_TOKEN:-none}", "none"}});
  // A token the script assigns itself is the script's own text.
  expect_expansions({{"HF_TOKEN", "hf_script"}}, {{"${HF_TOKEN:-}", "hf_script"}});
}

TEST_F(ExpandShellVars, HomeIsTheUsersHomeBeforeScriptVariables) {
  expect_expansions({{"HOME", "/script/home"}},
                    {{"$HOME/models ${HOME}/x", "/home/ann/models /home/ann/x"},
                     {"${MODELS:-$HOME/m}", "/home/ann/m"}});
}

TEST(SubstituteVars, JoinsArrayWordsWithSpaces) {
  const ShellArrays arrays = {{"ARGS", {"--a", "1"}}, {"A", {"x y"}}, {"EMPTY", {}}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(vllm serve m "${ARGS[@]}")", "vllm serve m --a 1"},
      {"vllm serve m ${ARGS[@]}", "vllm serve m --a 1"},
      {R"(m "${A[@]}" "${EMPTY[@]}" end)", "m x y  end"},
      // Only the [@] form is understood.
      {"${ARGS[*]} ${ARGS[0]} $ARGS ${ARGS}", "${ARGS[*]} ${ARGS[0]} $ARGS ${ARGS}"},
  };
  for (const auto& [text, substituted] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(substitute_vars(text, arrays), substituted);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
