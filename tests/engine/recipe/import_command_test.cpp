/*
 * Pins down how a server's start command, already split into words, becomes an ImportedCommand or
 * an exact error text. Nearly every test walks a table of command lines: words() splits a line,
 * import_command reads the words under the back-end kind the row names, and the result is compared
 * whole. The last test goes one level lower and asks the recognisers alone whether a line starts a
 * given program. No files, environment or shared state are involved, so rows are independent and
 * can be added in any order.
 */
#include "engine/recipe/import_command.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include <fmt/format.h>

#include "engine/recipe/command_recognisers.hpp"

namespace tesmari::engine::recipe {
namespace {

using K = BackendKind;

// The words of a command written with single blanks between plain words.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  // The bound is inclusive, yet a start equal to the size yields no word, so an empty line or a
  // trailing blank adds nothing. Clamping find's npos to the size ends the loop: npos + 1 would
  // wrap to 0 and start over. For "vllm  serve" (11 characters) start goes 0, 5, 6, 12; the pass
  // at 5 finds a blank at once and is skipped, which leaves two words.
  for (std::size_t start = 0; start <= line.size();) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) out.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// One accepted command. The views point at string literals, so rows need no storage of their own.
struct ImportCase {
  std::string_view line;
  BackendKind kind;
  // Filled by position: model, program path, flags, words not carried over, and a mark that is
  // true in the one row whose no-mmproj is not in the command. Members left out of the braces keep
  // their defaults and are still compared, so a row without a fourth list also demands that no
  // word was left over.
  ImportedCommand expected;
};

TEST(ImportCommand, ReadsTheModelProgramAndFlagsOfEachKind) {
  // Flag values are written with their exact type, because the integer 8192 and the text "8192"
  // are different results. Which flags survive depends on the kind: --port stays for llama-server
  // and mlx_vlm.server but is dropped for trtllm-serve, ollama and lms. When a flag is repeated
  // the last value wins, even across spellings: -c=4096 followed by --ctx-size=8192 gives 8192.
  const ImportCase cases[] = {
      {"vllm serve org/model --max-model-len 8192 --enforce-eager",
       K::Vllm,
       {"org/model",
        std::nullopt,
        {{"max-model-len", std::int64_t{8192}}, {"enforce-eager", true}}}},
      {"/opt/venv/bin/vllm serve m", K::VllmDocker, {"m", std::nullopt, {}}},
      // A flag after "serve" is no model: the model is "--model"'s value.
      {"vllm serve --model org/m --dtype half --seed -1",
       K::Vllm,
       {"org/m", std::nullopt, {{"dtype", std::string("half")}, {"seed", std::int64_t{-1}}}}},
      {"vllm serve org/m --model other",
       K::Vllm,
       {"org/m", std::nullopt, {{"model", std::string("other")}}}},
      {"vllm serve m -tp 2 --x", K::Vllm, {"m", std::nullopt, {{"x", true}}, {"-tp", "2"}}},
      {"./llama-server -m /models/q.gguf -c 4096 --port 8080",
       K::LlamaCpp,
       {"/models/q.gguf",
        "./llama-server",
        {{"ctx-size", std::int64_t{4096}}, {"port", std::int64_t{8080}}}}},
      {"llama-server -c 4096 -m",
       K::LlamaCpp,
       {"unknown", "llama-server", {{"ctx-size", std::int64_t{4096}}}, {"-m"}}},
      // llama-server's short flags under their long names, with values typed as theirs
      // (a negative number included); what it does not document is not carried.
      {"llama-server -m a.gguf -ngl -1 -t 8 -fa on -cb -ctk q8_0 -np 4 -xyz 3 extra --top-p .9",
       K::LlamaCpp,
       {"a.gguf",
        "llama-server",
        {{"n-gpu-layers", std::int64_t{-1}},
         {"threads", std::int64_t{8}},
         {"flash-attn", std::string("on")},
         {"cont-batching", true},
         {"cache-type-k", std::string("q8_0")},
         {"parallel", std::int64_t{4}},
         {"top-p", 0.9}},
        {"-xyz", "3", "extra"}}},
      {"llama-server --hf-file q.gguf -m a.gguf --model",
       K::LlamaCpp,
       {"a.gguf", "llama-server", {{"model", true}}}},
      {"llama-server -hf org/repo --hf-file q4.gguf",
       K::LlamaCpp,
       {"hf.co/org/repo:q4.gguf", std::nullopt, {{"no-mmproj", true}}, {}, true}},
      // "--flag=value" is "--flag value" for every flag, the model's too.
      {"llama-server --model=/m/a.gguf -c=4096 --ctx-size=8192 --alias=a=b",
       K::LlamaCpp,
       {"/m/a.gguf",
        "llama-server",
        {{"ctx-size", std::int64_t{8192}}, {"alias", std::string("a=b")}}}},
      {"llama-server --hf-repo=org/repo --hf-file=q.gguf --mmproj-offload",
       K::LlamaCpp,
       {"hf.co/org/repo:q.gguf", std::nullopt, {{"mmproj-offload", true}}}},
      {"vllm serve --model=org/m --max-model-len=4096",
       K::Vllm,
       {"org/m", std::nullopt, {{"max-model-len", std::int64_t{4096}}}}},
      {"trtllm-serve m --host=0.0.0.0 --port 8000 --tp_size=2",
       K::TrtLlm,
       {"m", std::nullopt, {{"tp_size", std::int64_t{2}}}}},
      {"sglang serve --model-path=org/m --tp=2",
       K::SgLang,
       {"org/m", std::nullopt, {{"tp", std::int64_t{2}}}}},
      {"llama-server -hfr org/a --hf-repo org/repo --mmproj x",
       K::LlamaCpp,
       {"hf.co/org/repo", std::nullopt, {{"mmproj", std::string("x")}}}},
      // Any projector the command chooses is its own choice; "-hff" is "--hf-file".
      {"llama-server -hf org/repo -hff q.gguf -mmu https://h/mm.gguf",
       K::LlamaCpp,
       {"hf.co/org/repo:q.gguf", std::nullopt, {{"mmproj-url", std::string("https://h/mm.gguf")}}}},
      {"llama-server -hf org/repo -mm p.gguf",
       K::LlamaCpp,
       {"hf.co/org/repo", std::nullopt, {{"mmproj", std::string("p.gguf")}}}},
      {"llama-server -hf org/repo --no-mmproj-auto",
       K::LlamaCpp,
       {"hf.co/org/repo", std::nullopt, {{"no-mmproj-auto", true}}}},
      {"trtllm-serve m --host 0.0.0.0 --port 8000 --tp_size 2",
       K::TrtLlm,
       {"m", std::nullopt, {{"tp_size", std::int64_t{2}}}}},
      // "serve" right after the program is its sub-command.
      {"trtllm-serve serve /data/engine --tp_size 2",
       K::TrtLlm,
       {"/data/engine", std::nullopt, {{"tp_size", std::int64_t{2}}}}},
      {"sglang serve --model-path m --model x --tp 2",
       K::SgLang,
       {"m", std::nullopt, {{"tp", std::int64_t{2}}}}},
      {"vq serve --model m", K::Velquarin, {"m", std::nullopt, {}}},
      {"python -m mlx_vlm.server --model m --port 8080",
       K::MlxVlm,
       {"m", std::nullopt, {{"port", std::int64_t{8080}}}}},
      {"ollama serve", K::Ollama, {"unknown", std::nullopt, {}}},
      {"ollama serve --model m --host h --port 1 --keep",
       K::Ollama,
       {"m", std::nullopt, {{"keep", true}}}},
      {"lms load", K::Lms, {"unknown", std::nullopt, {}}},
      {"lms load m -y --gpu max --yes --bind b",
       K::Lms,
       {"m", std::nullopt, {{"gpu", std::string("max")}}}},
      {"lms load --gpu max", K::Lms, {"unknown", std::nullopt, {{"gpu", std::string("max")}}}},
      {"lms server start --port 1234", K::Lms, {"unknown", std::nullopt, {}}},
      {"lms server start --yes", K::Lms, {"unknown", std::nullopt, {{"yes", true}}}},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The word list is a temporary that is gone after this statement, so the comparison below
    // relies on the result holding its own text.
    const auto imported = import_command(words(c.line), c.kind);
    // Must be fatal, since dereferencing a result that holds an error is undefined. The message
    // after it is evaluated on failure only, which is when error() may be read.
    ASSERT_TRUE(imported) << fmt_engine_error(imported.error());
    EXPECT_EQ(*imported, c.expected);
  }
}

TEST(ImportCommand, KeepsAWordWithASingleQuote) {
  // Built by hand because words() would cut "a 'b' c" into three words. Here it is one argument,
  // as a shell would pass it, and its quotes are ordinary characters that must come through
  // untouched.
  const std::vector<std::string> words = {"vllm", "serve", "org/it's", "--name", "a 'b' c"};
  const auto imported = import_command(words, K::Vllm);
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported,
            (ImportedCommand{"org/it's", std::nullopt, {{"name", std::string("a 'b' c")}}}));
}

// One refused command with the complete formatted error, prefix included, so any change of wording
// shows up here.
struct FailureCase {
  std::string_view line;
  BackendKind kind;
  std::string_view message;
};

TEST(ImportCommand, ReportsAMissingCommandOrModel) {
  // Two kinds of refusal are kept apart. "No backend command found" means the words do not start
  // the program of the given kind, as with "sglang serve m" read as vLLM; a "Recipe parse error"
  // means the program was found but its sub-command or model was not. In "vllm serve --port 8000
  // m" the trailing m is not taken as the model, because a bare model has to follow "serve"
  // directly.
  const FailureCase cases[] = {
      {"vllm serve", K::Vllm, "Recipe parse error: No model specified after 'vllm serve'"},
      {"vllm serve --port 8000 m", K::Vllm,
       "Recipe parse error: No model specified after 'vllm serve'"},
      {"vllm serve --config cfg.yaml", K::Vllm,
       "Recipe parse error: No model specified after 'vllm serve' (its --config file may name "
       "one; give the model on the command line)"},
      {"trtllm-serve serve --host h", K::TrtLlm,
       "Recipe parse error: No model specified after 'trtllm-serve'"},
      {"vllm", K::Vllm, "No backend command found in recipe"},
      {"sglang serve m", K::Vllm, "No backend command found in recipe"},
      {"llama-cli -m a.gguf", K::LlamaCpp, "No backend command found in recipe"},
      {"/opt/trtllm-serve m", K::TrtLlm, "No backend command found in recipe"},
      {"trtllm-serve --host 0.0.0.0 m", K::TrtLlm,
       "Recipe parse error: No model specified after 'trtllm-serve'"},
      {"python -m sglang.launch_server --model-path m", K::SgLang,
       "Recipe parse error: No 'sglang serve' command found"},
      {"sglang serve --model-path", K::SgLang,
       "Recipe parse error: No --model-path specified after 'sglang serve'"},
      // A present but unusable model-path wins over a usable model.
      {"sglang serve --model-path 5 --model m", K::SgLang,
       "Recipe parse error: No --model-path specified after 'sglang serve'"},
      {"vq", K::Velquarin, "Recipe parse error: No 'vq serve' command found"},
      {"vq serve --tp 2", K::Velquarin,
       "Recipe parse error: No --model-path specified after 'vq serve'"},
      {"mlx_vlm.generate --model m", K::MlxVlm, "No backend command found in recipe"},
      {"mlx_vlm.server --port 1", K::MlxVlm,
       "Recipe parse error: No --model specified for mlx_vlm.server"},
      {"ollama run m", K::Ollama, "No backend command found in recipe"},
      {"lms", K::Lms, "No backend command found in recipe"},
      {"lms server stop", K::Lms, "No backend command found in recipe"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.line);
    const auto imported = import_command(words(c.line), c.kind);
    // Stops the test before error() is called on a result that holds a value, which would be
    // undefined.
    ASSERT_FALSE(imported);
    EXPECT_EQ(fmt_engine_error(imported.error()), c.message);
  }
}

TEST(ImportCommand, RefusesKindsThatAreNotStartedFromAScript) {
  // Each kind is paired with the name its message shows, which can differ from the enumerator:
  // OpenVino is reported as "OpenVINO".
  const std::pair<BackendKind, std::string_view> cases[] = {
      {K::OpenVino, "OpenVINO"}, {K::AceStep, "ACE-Step"}, {K::UnslothStudio, "Unsloth Studio"},
      {K::Tavolune, "Tavolune"}, {K::ExLlama, "ExLlama"},  {K::Kelvorn, "Kelvorn"},
      {K::Dunel, "Dunel"},
  };
  for (const auto& [kind, word] : cases) {
    // The command is a valid one for vLLM, so the refusal can only come from the kind.
    const auto imported = import_command(words("vllm serve m"), kind);
    ASSERT_FALSE(imported);
    EXPECT_EQ(
        fmt_engine_error(imported.error()),
        fmt::format("Recipe parse error: {} recipes cannot be imported from .sh files", word));
  }
}

TEST(CommandRecognisers, MatchTheProgramsLastPathComponentAndSubcommand) {
  // Builds a predicate for one program followed by "serve". The inner lambda copies the view, not
  // the text, so program has to outlive it; the string literals below do.
  const auto serve = [](std::string_view program) {
    return [program](std::span<const std::string> words) {
      return find_command_words(words, program, {"serve"}).has_value();
    };
  };
  using Recogniser = std::function<bool(std::span<const std::string>)>;
  // std::function lets the lambdas and the plain recogniser functions share one table. The program
  // may stand after other words ("uv run sglang serve"), but "serve" must come right after it, so
  // "vllm run serve" fails. Only "/" separates path components, and case counts. "lms server
  // start" is no match for is_lms_command although import_command accepts it, so a caller cannot
  // rely on this recogniser alone to find every LM Studio start.
  const std::tuple<std::string_view, Recogniser, bool> cases[] = {
      {"/opt/venv/bin/vllm serve m", serve("vllm"), true},
      {"vllm  serve", serve("vllm"), true},
      {"vllm-serve m", serve("vllm"), false},
      {"vllm run serve", serve("vllm"), false},
      {"C:\\bin\\vllm serve m", serve("vllm"), false},
      {"Vllm serve m", serve("vllm"), false},
      {"uv run sglang serve", serve("sglang"), true},
      {"python -m sglang.launch_server", serve("sglang"), false},
      {"./vq serve", serve("vq"), true},
      {"python -m mlx_vlm.server --model m", is_mlx_vlm_command, true},
      {"mlx_vlm.server.py", is_mlx_vlm_command, false},
      {"ollama serve", serve("ollama"), true},
      {"lms load m", is_lms_command, true},
      {"lms server start", is_lms_command, false},
  };
  for (const auto& [line, recognises, expected] : cases) {
    SCOPED_TRACE(line);
    // The span handed to the recogniser views a temporary vector, which lives just long enough for
    // the call.
    EXPECT_EQ(recognises(words(line)), expected);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
