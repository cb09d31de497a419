/*
 * Runs whole shell scripts through run_shell_script, which follows them as bash would without
 * starting anything, and checks the server command it arrives at. A ScriptRun may carry that
 * server, notes on choices it could not decide, a refusal when a bound or syntax error ends the
 * reading, or the reason a likely command was not taken. The tests go through these outcomes in
 * turn. Where a server is expected, started() flattens it to plain strings, so words and
 * environment can be compared and printed.
 */
#include "engine/recipe/shell_evaluator.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/case_label.hpp"
#include "support/scoped_env.hpp"
#include "support/shell_text_label.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;
using Strings = std::vector<std::string>;

// The server's words from its program on, its own NAME=value words, and the exported
// variables, as "NAME=value"; what only a run knows as <as written>.
struct Started {
  // Starts at the program, so wrappers such as nohup or exec do not appear.
  Strings words;
  // Assignments that belong to the server's own command, as X=1 does in "X=1 vllm serve m".
  Strings inline_env;
  // Variables the script had exported by the time the server starts; one assigned without export
  // is absent.
  Strings exported;
  friend bool operator==(const Started&, const Started&) = default;
  // GoogleTest finds this friend by argument-dependent lookup and prints the three lists on a
  // failure instead of raw bytes.
  friend void PrintTo(const Started& started, std::ostream* out) {
    *out << testing::PrintToString(started.words) << " env "
         << testing::PrintToString(started.inline_env) << " exported "
         << testing::PrintToString(started.exported);
  }
};

// Gives nullopt when the run found no server, which compares unequal to any expected Started.
std::optional<Started> started(const ScriptRun& run) {
  if (!run.server) return std::nullopt;
  Started out;
  // The words before program are wrappers, kept in the server's word list but left out of the
  // comparison.
  for (std::size_t at = run.server->program; at < run.server->words.size(); ++at) {
    out.words.push_back(test_support::marked(run.server->words[at]));
  }
  for (const auto& [name, value] : run.server->inline_env)
    out.inline_env.push_back(name + "=" + test_support::marked(value));
  // The exported variables come from the run's setting, not from the server, because they belong
  // to the shell's state rather than to one command.
  for (const auto& [name, value] : run.setting.exported)
    out.exported.push_back(name + "=" + test_support::marked(value));
  return out;
}

class ShellEvaluatorTest : public ::testing::Test {
 protected:
  // A fixed home directory keeps results independent of the machine that runs the tests.
  ScopedEnv home_{"HOME", "/home/ann"};
  // FORMAT is truly set in this process, yet the scripts below must not see its value: if they
  // did, the case that tests "$FORMAT" would add "--format from-the-environment" to the server's
  // words.
  ScopedEnv format_{"FORMAT", "from-the-environment"};
};

// Each construct with the server bash would start, its words and environment.
TEST_F(ShellEvaluatorTest, StartsTheServerBashWouldStart) {
  // Each expectation holds the server's words, its inline assignments and the exported variables,
  // in that order. An empty list is a check as well: it shows that nothing leaked in from a
  // subshell, an unset name or a plain assignment.
  struct Case {
    std::string_view script;
    Started started;
  };
  // In the export case C is exported before it has a value and still shows C=4, while the readonly
  // D stays out. With "X=2 f", X=2 is exported for the call and X=1 belongs to the server inside
  // f. In the "case x" script ";&" falls into the next branch without testing it, so A=1 and B=2
  // are set, C is not, and $A$B$C gives "12". The loops end with i=3, L=ab and n=2. For bash -c,
  // the first word after the text is $0, here org/m.
  const Case cases[] = {
      // Lists, pipelines, subshells and background jobs.
      {"true && CUDA_VISIBLE_DEVICES=0,1 vllm serve a | tee log\nvllm serve b",
       {{"vllm", "serve", "a"}, {"CUDA_VISIBLE_DEVICES=0,1"}, {}}},
      {"export HF_HOME=/data/hf && vllm serve a",
       {{"vllm", "serve", "a"}, {}, {"HF_HOME=/data/hf"}}},
      {"(cd /x && X=1 nohup vllm serve a > log 2>&1) &", {{"vllm", "serve", "a"}, {"X=1"}, {}}},
      {"export A=1 B=\"2 3\" \\\n  C\nC=4\nreadonly D=5\ndeclare -x E=6\nvllm serve a",
       {{"vllm", "serve", "a"}, {}, {"A=1", "B=2 3", "C=4", "E=6"}}},
      {"set -a\nA=1\nset +a\nB=2\nvllm serve a", {{"vllm", "serve", "a"}, {}, {"A=1"}}},
      {"export A=1\nunset A\nvllm serve a", {{"vllm", "serve", "a"}, {}, {}}},
      // Variables set in a subshell or a pipeline's part end with it.
      {"(M=x)\necho | M=y\nvllm serve \"${M:-d}\"", {{"vllm", "serve", "d"}, {}, {}}},
      // Arrays over lines, "${A[@]}", exec of an array that holds the program.
      {"M=/m/a.gguf\nCMD=(\n  /app/llama-server\n  --model \"${M}\"  # the model\n)\n"
       "CMD+=(-ngl 99)\nexec \"${CMD[@]}\"",
       {{"/app/llama-server", "--model", "/m/a.gguf", "-ngl", "99"}, {}, {}}},
      // Unquoted expansions split; quoted ones do not.
      {"ARGS=\"--max-model-len 8192\n--dtype half\"\nvllm serve m $ARGS \"$ARGS\"",
       {{"vllm", "serve", "m", "--max-model-len", "8192", "--dtype", "half",
         "--max-model-len 8192\n--dtype half"},
        {},
        {}}},
      // Functions the script calls, with their arguments and local variables.
      {"start() {\n  local port=$1; shift\n  vllm serve \"$@\" --port \"$port\"\n}\nstart 8000 m "
       "-x",
       {{"vllm", "serve", "m", "-x", "--port", "8000"}, {}, {}}},
      {"f() { X=1 vllm serve m; }\nX=2 f", {{"vllm", "serve", "m"}, {"X=1"}, {"X=2"}}},
      // eval and bash -c of a text the import knows; a command substitution.
      {"C=\"vllm serve m\"\neval \"$C --port 1\"", {{"vllm", "serve", "m", "--port", "1"}, {}, {}}},
      {"M=m\nbash -c \"vllm serve $M\"", {{"vllm", "serve", "m"}, {}, {}}},
      {"nohup bash -c 'vllm serve \"$0\"' org/m > log 2>&1 &",
       {{"vllm", "serve", "org/m"}, {}, {}}},
      {"PID=$(nohup vllm serve m > log 2>&1 & echo $!)", {{"vllm", "serve", "m"}, {}, {}}},
      // Decided tests take bash's way.
      {"GPU=1\nif [ \"$GPU\" = \"1\" ]; then NGL=99\nelse NGL=0\nfi\nllama-server -ngl $NGL",
       {{"llama-server", "-ngl", "99"}, {}, {}}},
      {"M=${M:-org/default}\ncase \"$M\" in\n  *default) TP=1 ;;\n  *) TP=2 ;;\nesac\n"
       "vllm serve $M --tp $TP",
       {{"vllm", "serve", "org/default", "--tp", "1"}, {}, {}}},
      {"case x in\n  x) A=1 ;&\n  y) B=2 ;;\n  *) C=3 ;;\nesac\nvllm serve $A$B$C",
       {{"vllm", "serve", "12"}, {}, {}}},
      {"i=0\nwhile [ $i -lt 3 ]; do i=$((i+1)); done\nfor x in a b; do L=$L$x; done\n"
       "for ((n=0; n<2; n++)); do :; done\nvllm serve $L --n $i --k $n",
       {{"vllm", "serve", "ab", "--n", "3", "--k", "2"}, {}, {}}},
      {"while true; do\n  ./llama-server -m a.gguf\n  sleep 1\ndone",
       {{"./llama-server", "-m", "a.gguf"}, {}, {}}},
      {"for m in a b; do\n  [ $m = b ] || continue\n  vllm serve $m\ndone",
       {{"vllm", "serve", "b"}, {}, {}}},
      // A name the script sets only in a branch it does not take is empty.
      {"if [ -n \"$FORMAT\" ]; then EXTRA=\"--format $FORMAT\"; fi\nvllm serve m $EXTRA",
       {{"vllm", "serve", "m"}, {}, {}}},
      // set --, shift, and the script's own arguments.
      {"set -- a b c\nshift\nvllm serve \"$1\" --n $#",
       {{"vllm", "serve", "b", "--n", "2"}, {}, {}}},
      {"vllm serve \"${1:-org/d}\" \"$@\"", {{"vllm", "serve", "org/d", "<$@>"}, {}, {}}},
      // The first server; "lms server start" only when no "lms load" follows.
      {"lms server start --port 1\nlms load m", {{"lms", "load", "m"}, {}, {}}},
      {"lms server start --port 1\necho done", {{"lms", "server", "start", "--port", "1"}, {}, {}}},
      // A here document's body is data.
      {"cat <<EOF >> ~/.bashrc\nexport OLLAMA_CONTEXT_LENGTH=64000\nvllm serve x\nEOF\nollama "
       "serve",
       {{"ollama", "serve"}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    const ScriptRun run = run_shell_script(c.script);
    // The message is evaluated on failure alone, when refusal does hold a text to read.
    EXPECT_FALSE(run.refusal) << *run.refusal;
    EXPECT_EQ(started(run), c.started);
  }
}

// What the recipe cannot know is named with its line, and the way taken is a failing
// test's: an if's else branch, a loop that ends, never two branches.
TEST_F(ShellEvaluatorTest, NamesWhatItCannotDecide) {
  // Each case pairs the server's words with the exact notes, in script order; an empty notes list
  // requires that nothing was reported as undecided.
  struct Case {
    std::string_view script;
    Strings words;
    Strings notes;
  };
  // The words prove which way was taken. In the elif script both file tests are undecided, so two
  // notes appear, and each names the branch finally followed, `elif true`. With nvidia-smi
  // unknown, "&& NGL=99 || NGL=0" is read as a failure and gives 0, and the negated test in the if
  // takes no branch either, leaving ${NGL:-99} at 99. The skipped loop leaves M empty, yet its
  // quotes keep an empty word. In the last case cd must count as a success, or "exit 1" would end
  // the script before the server.
  const Case cases[] = {
      {"X=1\nif [[ \"$(hostname)\" == \"tux3\" ]]; then\n  M=big\nelse\n  M=small\nfi\nvllm serve "
       "$M",
       {"vllm", "serve", "small"},
       {"line 2: `if [[ \"$(hostname)\" == \"tux3\" ]]` depends on what the import cannot know; "
        "the recipe follows its `else` branch"}},
      {"if [ -f /a ]; then M=a\nelif [ -d /b ]; then M=b\nelif true; then M=c\nfi\nvllm serve $M",
       {"vllm", "serve", "c"},
       {"line 1: `if [ -f /a ]` depends on what the import cannot know; the recipe follows its "
        "`elif true` branch",
        "line 2: `elif [ -d /b ]` depends on what the import cannot know; the recipe follows its "
        "`elif true` branch"}},
      {"if ! command -v nvidia-smi >/dev/null; then NGL=0; fi\nllama-server -ngl ${NGL:-99}",
       {"llama-server", "-ngl", "99"},
       {"line 1: `if ! command -v nvidia-smi >/dev/null` depends on what the import cannot know; "
        "the recipe follows none of its branches"}},
      {"[ -f .env ] && source .env\nvllm serve m",
       {"vllm", "serve", "m"},
       {"line 1: `[ -f .env ] && source .env` depends on what the import cannot know; the recipe "
        "follows it as if `[ -f .env ]` failed"}},
      {"command -v nvidia-smi && NGL=99 || NGL=0\nllama-server -ngl $NGL",
       {"llama-server", "-ngl", "0"},
       {"line 1: `command -v nvidia-smi && NGL=99 || NGL=0` depends on what the import cannot "
        "know; the recipe follows it as if `command -v nvidia-smi` failed"}},
      {"case \"$(uname -m)\" in\n  aarch64) A=arm ;;\n  *) A=x86 ;;\nesac\nvllm serve $A",
       {"vllm", "serve", "x86"},
       {"line 1: `case \"$(uname -m)\" in` depends on what the import cannot know; the recipe "
        "follows its `*)` branch"}},
      {"for f in /models/*.gguf; do M=$f; done\nllama-server -m \"$M\"",
       {"llama-server", "-m", ""},
       {"line 1: `for f in /models/*.gguf` goes over words that only a run of the script knows; "
        "the import does not follow the loop"}},
      {"until curl -s localhost:8000; do sleep 1; done\nvllm serve m",
       {"vllm", "serve", "m"},
       {"line 1: `until curl -s localhost:8000` depends on what the import cannot know; the "
        "recipe follows it as if the loop ended there"}},
      {"eval \"$SETUP\"\nsource ./env.sh\nvllm serve m",
       {"vllm", "serve", "m"},
       {"line 1: `eval \"$SETUP\"` runs text that only a run of the script knows; the import does "
        "not follow it",
        "line 2: `source ./env.sh` reads a file that the import does not read: what it sets is "
        "not in the recipe"}},
      // Commands that ordinarily succeed are taken to, outside a test.
      {"cd \"$(dirname \"$0\")\" || exit 1\nmkdir -p logs || true\nvllm serve m",
       {"vllm", "serve", "m"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    const ScriptRun run = run_shell_script(c.script);
    // Stops before started(run) is dereferenced; the message shows the refusal if there is one,
    // otherwise the reason a command was not read.
    ASSERT_TRUE(run.server) << (run.refusal ? *run.refusal : run.unread_server.value_or(""));
    EXPECT_EQ(started(run)->words, c.words);
    EXPECT_EQ(run.notes, c.notes);
  }
}

TEST_F(ShellEvaluatorTest, NamesTheCommandThatLookedLikeAServer) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"set -e\nexec python -m vllm.entrypoints.openai.api_server --model m",
       "line 2: no server command that the import reads: `exec python -m "
       "vllm.entrypoints.openai.api_server --model m` starts the Python module "
       "vllm.entrypoints.openai.api_server, which the import does not read: it reads `vllm serve`"},
      {"if [ -f /etc/big ]; then\n  vllm serve big\nfi",
       "line 2: no server command that the import reads: `vllm serve big` stands in a branch of "
       "`if [ -f /etc/big ]` (line 1), which depends on what the import cannot know"},
      {"run() {\n  vllm serve m\n}\n\"$LAUNCH\" run",
       "line 2: no server command that the import reads: `vllm serve m` stands in the function "
       "run, which the script does not call where the import can see it"},
      {"for m in $MODELS; do vllm serve $m; done",
       "line 1: no server command that the import reads: `vllm serve $m` stands in the loop `for m "
       "in $MODELS` (line 1), which the import does not follow"},
  };
  for (const auto& [script, reason] : cases) {
    SCOPED_TRACE(test_support::one_line(script));
    const ScriptRun run = run_shell_script(script);
    // A command that was passed over must not also be returned as the server.
    EXPECT_FALSE(run.server);
    EXPECT_EQ(run.unread_server, reason);
  }
  // Without anything that resembles a server there is no reason to give, so the field stays empty.
  EXPECT_FALSE(run_shell_script("echo hi\nls").unread_server);
}

// Every bound ends the import with a refusal that names the line, never a hang.
TEST_F(ShellEvaluatorTest, RefusesScriptsPastItsBounds) {
  // Every added line appends two copies of the array to itself, so the count triples: 1, 3, 9 and
  // so on. Eight lines give 6561 words and the ninth 19683, past the bound of 10000, long before
  // the 40 lines are through.
  std::string tripling = "X=(a)\n";
  // Tests the size bound apart from the word count: one word of 600000 bytes fits in 1 MiB, but
  // the second append brings the array to 1200000 bytes, over 1048576, with just two words in it.
  std::string wide = "W=" + std::string(600'000, 'w') + "\nY=()\n";
  for (int line = 0; line < 40; ++line) {
    tripling += "X+=(${X[@]} ${X[@]})\n";
    wide += "Y+=($W)\n";
  }
  // A chain of 121 functions in which each calls the one before it, with the server at the bottom
  // in f0. Unlike the self-calling f below, it would end by itself, so the refusal comes from
  // depth alone.
  std::string nested = "f0() { vllm serve m; }\n";
  for (int depth = 1; depth <= 120; ++depth)
    nested += fmt::format("f{}() {{ f{}; }}\n", depth, depth - 1);
  const std::pair<std::string, std::string> cases[] = {
      {"while true; do :; done\nvllm serve m",
       "line 1: the loop `while true` runs more than 10000 rounds"},
      {"f() { f; }\nf",
       "line 1: the script's calls, evals, substitutions and compound commands nest deeper than "
       "100 levels"},
      {"A=x\nfor i in {1..30}; do A=$A$A; done", "expanded text is longer than 1 MiB"},
      {tripling, "array 'X' holds more than 10000 words"},
      {wide, "array 'Y' holds more than 1 MiB"},
      {"A=1\nif true; then\nfi\nvllm serve m",
       "line 3: syntax error near unexpected `fi': bash stops reading the script there, before a "
       "server starts"},
  };
  for (const auto& [script, refusal] : cases) {
    // Cut to 200 characters because the wide script is over 600000 bytes long and would flood the
    // failure output.
    SCOPED_TRACE(test_support::one_line(script.substr(0, 200)));
    const ScriptRun run = run_shell_script(script);
    EXPECT_FALSE(run.server);
    EXPECT_EQ(run.refusal, refusal);
  }
  // Calling f120 needs more than 100 nested calls before f0 is reached, so no server may be found.
  const ScriptRun deep = run_shell_script(nested + "f120");
  EXPECT_FALSE(deep.server);
  // Just the end of the message is compared, which leaves the line it names out of the check.
  EXPECT_TRUE(deep.refusal && deep.refusal->ends_with("nest deeper than 100 levels"))
      << *deep.refusal;
  // The server before a syntax error is what bash starts.
  EXPECT_TRUE(run_shell_script("vllm serve m\nif true; then\nfi").server);
}

}  // namespace
}  // namespace tesmari::engine::recipe
