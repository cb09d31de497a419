#include "engine/recipe/import_script.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/recipe/recipe_to_toml.hpp"
#include "support/case_label.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

class ImportShellScript : public ::testing::Test {
 protected:
  std::expected<Recipe, EngineError> import(std::string_view script,
                                            std::string_view file = "launch.sh") {
    return import_shell_script(dir_.write(file, script));
  }
  Recipe imported(std::string_view script) {
    auto recipe = import(script);
    EXPECT_TRUE(recipe) << fmt_engine_error(recipe.error()) << "\n" << script;
    return recipe ? *recipe : Recipe{};
  }
  std::string import_error(std::string_view script) {
    auto recipe = import(script);
    EXPECT_FALSE(recipe) << script;
    return recipe ? std::string() : fmt_engine_error(recipe.error());
  }

  TempDir dir_;
  ScopedEnv home_{"HOME", "/home/ann"};
  ScopedEnv mode_{"TESMARI_TEST_MODE", std::nullopt};
};

constexpr std::string_view kVllmScript = R"(#!/usr/bin/env bash
set -euo pipefail
MODEL="org/model-30B"
PORT=8000
export CUDA_VISIBLE_DEVICES=0
export PATH=/opt/cuda/bin:$PATH
ARGS=()
ARGS+=(--max-model-len 32768)
if [ "$USE_FP8" = "1" ]; then
  ARGS+=(--quantization fp8)
fi
exec vllm serve "$MODEL" \
  --port $PORT --gpu-memory-utilization 0.9 \
  --trust-remote-code "${ARGS[@]}"
)";

constexpr std::string_view kVllmRecipe = R"(backend = "vllm"
model = "org/model-30B"

[env]
CUDA_VISIBLE_DEVICES = "0"

[env-prepend]
PATH = "/opt/cuda/bin"

[args]
port = 8000
gpu-memory-utilization = 0.9
trust-remote-code = true
max-model-len = 32768
)";

TEST_F(ImportShellScript, ImportsATypicalVllmScript) {
  const Recipe recipe = imported(kVllmScript);
  EXPECT_EQ(recipe_to_toml(recipe), kVllmRecipe);
  EXPECT_EQ(recipe.name, "launch");
  EXPECT_EQ(recipe.path, dir_ / "launch.sh");
  EXPECT_FALSE(recipe.inherits);
  EXPECT_TRUE(recipe.source_name.empty());
  // The condition reads the script's own variables, never the environment.
  ScopedEnv fp8("USE_FP8", "1");
  EXPECT_EQ(recipe_to_toml(imported(kVllmScript)), kVllmRecipe);
}

TEST_F(ImportShellScript, NamesTheRecipeAfterTheFileStem) {
  EXPECT_EQ(import_shell_script(dir_.write("run.qwen.sh", "vllm serve m"))->name, "run.qwen");
}

TEST_F(ImportShellScript, PassesWordsWithQuotesThroughUnchanged) {
  const Recipe recipe =
      imported("vllm serve \"org/it's\" --chat-template \"{{ 'a' }}\" --served-model-name 'x y'");
  EXPECT_EQ(recipe.model, "org/it's");
  const ArgMap expected = {{"chat-template", std::string("{{ 'a' }}")},
                           {"served-model-name", std::string("x y")}};
  EXPECT_EQ(recipe.args, expected);
}

TEST_F(ImportShellScript, SortsExportsIntoReplacedAndPrependedVariables) {
  ScopedEnv home("HOME", "C:\\Users\\u");
  const Recipe recipe = imported(R"(export MODELS=$HOME/models
export PLAIN=/models
export LD_LIBRARY_PATH=/a:/b:$LD_LIBRARY_PATH
export CUDA_HOME=/x:${CUDA_HOME}
export PATH=/x:$PATH
export PATH=/y:$PATH
export PYTHONPATH=/p:$PYTHONPATH
export PYTHONPATH=/only
export OTHER=/o:$OTHERS
export QUOTED="a b"
export BARE
vllm serve m
)");
  const EnvMap env = {{"MODELS", "C:\\Users\\u/models"},
                      {"PLAIN", "/models"},
                      {"PYTHONPATH", "/only"},
                      {"QUOTED", "a b"}};
  const EnvMap env_prepend = {{"CUDA_HOME", "/x"}, {"LD_LIBRARY_PATH", "/a:/b"}, {"PATH", "/y:/x"}};
  EXPECT_EQ(recipe.env, env);
  EXPECT_EQ(recipe.env_prepend, env_prepend);
}

// The back-end gets [env] values as written and [env-prepend] values in front of what it
// inherits: a reference that the import cannot expand must never reach it as text.
TEST_F(ImportShellScript, KeepsTheInheritedValueOfEveryVariableItExtends) {
  struct Case {
    std::string_view script;
    EnvMap env;
    EnvMap env_prepend;
    std::vector<std::string> warnings;
  };
  const std::string appended =
      ": the script appends {}, which now comes first, in front of the inherited value (a "
      "recipe's [env-prepend] can only put folders first)";
  const auto moved = [&](std::string_view name, std::string_view folders) {
    return std::string(name) + fmt::format(fmt::runtime(appended), folders);
  };
  const auto left_out = [](std::string_view name, std::string_view reference) {
    return fmt::format(
        "{} is left out of the recipe: its value refers to {}, which the script does not set "
        "and the back-end would get as literal text",
        name, reference);
  };
  const auto semicolons = [](std::string_view name) {
    return fmt::format(
        "{} is left out of the recipe: its value separates folders with \";\", and a recipe's "
        "[env-prepend] puts folders in front of the inherited value with \":\"",
        name);
  };
  const Case cases[] = {
      {"export PATH=$PATH:/opt/bin", {}, {{"PATH", "/opt/bin"}}, {moved("PATH", "/opt/bin")}},
      {"export LD_LIBRARY_PATH=${LD_LIBRARY_PATH}:/x:/y",
       {},
       {{"LD_LIBRARY_PATH", "/x:/y"}},
       {moved("LD_LIBRARY_PATH", "/x:/y")}},
      {"export PATH=/opt/cuda/bin:${PATH}", {}, {{"PATH", "/opt/cuda/bin"}}, {}},
      {"export PATH=/a:$PATH:/b", {}, {{"PATH", "/a:/b"}}, {moved("PATH", "/b")}},
      // A later line extends what an earlier one made of the variable; the recipe holds
      // its value when the server starts.
      {"export PATH=$PATH:/a\nexport PATH=/b:$PATH:/c",
       {},
       {{"PATH", "/b:/a:/c"}},
       {moved("PATH", "/a:/c")}},
      // Nothing but the inherited value (and empty folders) adds nothing.
      {"export PATH=/a:$PATH\nexport PATH=$PATH", {}, {{"PATH", "/a"}}, {}},
      {"export PATH=$PATH::", {}, {}, {}},
      // A drive letter's colon is kept.
      {"export PATH=\"C:\\tools:$PATH\"", {}, {{"PATH", "C:\\tools"}}, {}},
      // In single quotes "$PATH" is text, as bash passes it.
      {"export PATH='C:\\tools:$PATH'", {{"PATH", "C:\\tools:$PATH"}}, {}, {}},
      // The same forms set in front of the server.
      {"env PATH=$PATH:/opt/bin LD_LIBRARY_PATH=/l:${LD_LIBRARY_PATH} vllm serve m",
       {},
       {{"PATH", "/opt/bin"}, {"LD_LIBRARY_PATH", "/l"}},
       {moved("PATH", "/opt/bin")}},
      // References to variables the script does not set are left out, also inside a
      // folder list of the variable itself and also the variable's own inside a folder.
      {"export LD_LIBRARY_PATH=$CUDA_HOME/lib64:$LD_LIBRARY_PATH",
       {},
       {},
       {left_out("LD_LIBRARY_PATH", "$CUDA_HOME")}},
      {"export CUDA_HOME=/usr/local/cuda\nexport LD_LIBRARY_PATH=$CUDA_HOME/lib64:$LD_LIBRARY_PATH",
       {{"CUDA_HOME", "/usr/local/cuda"}},
       {{"LD_LIBRARY_PATH", "/usr/local/cuda/lib64"}},
       {}},
      {"export FLAGS=\"--x ${EXTRA_FLAGS}\"\nexport PYTHONPATH=${PYTHONPATH}/src",
       {},
       {},
       {left_out("FLAGS", "${EXTRA_FLAGS}"), left_out("PYTHONPATH", "${PYTHONPATH}")}},
      {"env VLLM_X=$UNSET vllm serve m", {}, {}, {left_out("VLLM_X", "$UNSET")}},
      // The inherited value "when there is one", as CUDA's set-up and many launch
      // scripts write it, braced or not, after or before the other folders.
      {"export LD_LIBRARY_PATH=/usr/local/cuda/lib64${LD_LIBRARY_PATH:+:${LD_LIBRARY_PATH}}",
       {},
       {{"LD_LIBRARY_PATH", "/usr/local/cuda/lib64"}},
       {}},
      {"export CUDA_HOME=/usr/local/cuda\n"
       "export LD_LIBRARY_PATH=$CUDA_HOME/lib64${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}:/x",
       {{"CUDA_HOME", "/usr/local/cuda"}},
       {{"LD_LIBRARY_PATH", "/usr/local/cuda/lib64:/x"}},
       {moved("LD_LIBRARY_PATH", "/x")}},
      {"export PATH=${PATH:+${PATH}:}/opt/bin\nexport PYTHONPATH=${PYTHONPATH:+$PYTHONPATH:}",
       {},
       {{"PATH", "/opt/bin"}},
       {moved("PATH", "/opt/bin")}},
      // Once the script has set the variable, the form holds its value.
      {"export PATH=/a${PATH:+:$PATH}\nexport PATH=/b${PATH:+:${PATH}}",
       {},
       {{"PATH", "/b:/a"}},
       {}},
      {"export LD_LIBRARY_PATH=/opt/x\n"
       "export LD_LIBRARY_PATH=/usr/local/cuda/lib64${LD_LIBRARY_PATH:+:${LD_LIBRARY_PATH}}",
       {{"LD_LIBRARY_PATH", "/usr/local/cuda/lib64:/opt/x"}},
       {},
       {}},
      {"export EMPTY=\nexport EMPTY=/a${EMPTY:+:$EMPTY}", {{"EMPTY", "/a"}}, {}, {}},
      {"env LD_LIBRARY_PATH=/l${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} vllm serve m",
       {},
       {{"LD_LIBRARY_PATH", "/l"}},
       {}},
      // Another variable's value, or the variable's own inside a folder, is named whole.
      {"export LD_LIBRARY_PATH=/l${CUDA_LIBS:+:${CUDA_LIBS}}",
       {},
       {},
       {left_out("LD_LIBRARY_PATH", "${CUDA_LIBS:+:${CUDA_LIBS}}")}},
      {"export PATH=/a${PATH:+:$PATH}/bin", {}, {}, {left_out("PATH", "${PATH:+:$PATH}")}},
      // Windows' separator cannot go in front of the inherited value.
      {"export PATH=\"$PATH;C:\\tools\"\n"
       "export LIB=\"C:\\lib;${LIB}\"\n"
       "export INCLUDE=/i${INCLUDE:+;$INCLUDE}",
       {},
       {},
       {semicolons("PATH"), semicolons("LIB"), semicolons("INCLUDE")}},
      // Unquoted, ";" ends the command: the value is the inherited one alone.
      {"export PATH=$PATH;C:\\tools", {}, {}, {}},
      // Windows forms (a .cmd or .ps1 file is read as a script too) set nothing.
      {"set PATH=%PATH%;C:\\x\n$env:PATH = \"C:\\y;$env:PATH\"\n$env:PATH += \";C:\\z\"",
       {},
       {},
       {}},
      // A "$" that starts no reference is text.
      {"export PRICE='5$ a$-b $'", {{"PRICE", "5$ a$-b $"}}, {}, {}},
  };
  for (const Case& c : cases) {
    std::string script(c.script);
    if (!script.contains(" serve ")) script += "\nvllm serve m\n";
    SCOPED_TRACE(test_support::one_line(script));
    test_support::LogCapture capture(log::Level::Warn);
    const Recipe recipe = imported(script);
    EXPECT_EQ(recipe.env, c.env);
    EXPECT_EQ(recipe.env_prepend, c.env_prepend);
    EXPECT_EQ(capture.messages(), c.warnings);
  }
}

constexpr std::string_view kProjectorOff =
    "The recipe adds no-mmproj = true, which the script does not give: with -hf, llama-server "
    "would load the model repository's multimodal projector too. To keep vision, delete "
    "no-mmproj from the recipe's [args]";

// Launch-script idioms, each with the recipe of what bash runs (checked with stub
// programs that print their arguments) and the warnings that name what the recipe
// cannot hold.
TEST_F(ImportShellScript, ReadsLaunchScriptIdiomsAsBashRunsThem) {
  struct Case {
    std::string_view script;
    std::string_view recipe;
    std::vector<std::string> warnings;
  };
  const auto kept = [](std::string_view references) {
    return fmt::format(
        "The recipe keeps {} as written, and the back-end would get that text itself: the "
        "import does not run the script, and knows only the variables the script sets",
        references);
  };
  const auto left_out = [](std::string_view words) {
    return fmt::format(
        "The recipe leaves out words of the server's command that it cannot read as flags or "
        "their values: {}",
        words);
  };
  const Case cases[] = {
      // A comment runs to the end of its line, on assignment and command lines, and its
      // trailing backslash continues nothing.
      {"MODEL=\"org/m\"   # the small one\nvllm serve \"$MODEL\" # start\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n",
       {}},
      {"vllm serve org/m \\\n  --max-model-len 8192 \\\n  # --quantization fp8 \\\n"
       "  # --max-model-len 32768\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[args]\nmax-model-len = 8192\n",
       {}},
      {"MODE=fast\nif [ \"$MODE\" = fast ]; then # the fast path\n  ARGS+=(--enforce-eager)\n"
       "fi # fast\nvllm serve m \"${ARGS[@]}\" --x 'a # b' --y a#b\n",
       "backend = \"vllm\"\nmodel = \"m\"\n\n[args]\nenforce-eager = true\nx = \"a # b\"\n"
       "y = \"a#b\"\n",
       {}},
      // Lines that only name the program do not start it.
      {"M=/m/a.gguf\necho \"starting llama-server with $M\"\npkill -f llama-server || true\n"
       "llama-server -m \"$M\" --port 8080\n",
       "backend = \"llama-cpp\"\nmodel = \"/m/a.gguf\"\n\n[args]\nport = 8080\n",
       {}},
      // The program is found among the line's words, quotes read first.
      {"exec \"$(dirname \"$0\")/bin/llama-server\" -hf org/r-GGUF --ctx-size 2048\n",
       "backend = \"llama-cpp\"\nmodel = \"hf.co/org/r-GGUF\"\n\n[args]\nctx-size = 2048\n"
       "no-mmproj = true\n",
       {"The script runs llama-server from $(dirname \"$0\")/bin, a folder known only when the "
        "script runs: the recipe runs the llama-server of the configuration instead ([paths] "
        "llama-server in config.toml, else the one on PATH)",
        std::string(kProjectorOff)}},
      {"\"/opt/llama cpp/bin/llama-server\" -m /m/a.gguf --port 8080 > server.log 2>&1 &\n",
       "backend = \"llama-cpp\"\nmodel = \"/m/a.gguf\"\nbinary = \"/opt/llama "
       "cpp/bin/llama-server\"\n"
       "\n[args]\nport = 8080\n",
       {"The recipe runs /opt/llama cpp/bin/llama-server as its binary, which the daemon starts "
        "only when it runs with --allow-custom-binaries; or define a runtime for it in "
        "config.toml and name that runtime in the recipe"}},
      // A flag is no model.
      {"vllm serve --model org/m --dtype half\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[args]\ndtype = \"half\"\n",
       {}},
      {"trtllm-serve serve /data/engine --tp_size 2\n",
       "backend = \"trtllm\"\nmodel = \"/data/engine\"\n\n[args]\ntp_size = 2\n",
       {}},
      // llama-server's short flags, under the long names it documents.
      {"llama-server -m /m/a.gguf -c 4096 -ngl 99 -t 8 -fa on -np 4 -b 2048 -ub 1024 -cb "
       "-ctk q8_0 -n 512 -ngl -1 -zz 1\n",
       "backend = \"llama-cpp\"\nmodel = \"/m/a.gguf\"\n\n[args]\nctx-size = 4096\n"
       "n-gpu-layers = -1\nthreads = 8\nflash-attn = \"on\"\nparallel = 4\nbatch-size = 2048\n"
       "ubatch-size = 1024\ncont-batching = true\ncache-type-k = \"q8_0\"\nn-predict = 512\n",
       {left_out("-zz 1")}},
      // The script's own projector is its choice.
      {"llama-server -hf org/r-GGUF --mmproj-url https://h/mm.gguf\n",
       "backend = \"llama-cpp\"\nmodel = \"hf.co/org/r-GGUF\"\n\n[args]\n"
       "mmproj-url = \"https://h/mm.gguf\"\n",
       {}},
      {"llama-server -m /m/a.gguf -mm /m/p.gguf\n",
       "backend = \"llama-cpp\"\nmodel = \"/m/a.gguf\"\ncaps = [\"vision\"]\n\n[args]\n"
       "mmproj = \"/m/p.gguf\"\n",
       {}},
      // Backslash escapes inside double quotes.
      {R"(vllm serve m --speculative-config "{\"method\": \"ngram\"}" )"
       R"(--chat-template-kwargs "{\"enable_thinking\": false}")",
       "backend = \"vllm\"\nmodel = \"m\"\n\n[args]\n"
       R"(speculative-config = "{\"method\": \"ngram\"}")"
       "\n"
       R"(chat-template-kwargs = "{\"enable_thinking\": false}")"
       "\n",
       {}},
      // A backslash that ends the file continues nothing.
      {"vllm serve m --enforce-eager \\",
       "backend = \"vllm\"\nmodel = \"m\"\n\n[args]\nenforce-eager = true\n",
       {}},
      // A reference takes its whole name; what the script does not set is named.
      {"PORT=8000\nvllm serve m --p $PORT_NAME --q ${PORT}_NAME --t $(nproc) --u \"$@\"\n",
       "backend = \"vllm\"\nmodel = \"m\"\n\n[args]\np = \"$PORT_NAME\"\nq = \"8000_NAME\"\n"
       "t = \"$(nproc)\"\nu = \"$@\"\n",
       {kept("$PORT_NAME, $(nproc), $@")}},
      // Redirections and the operators after the command are no arguments.
      {"vllm serve org/m --enforce-eager 2>&1 | tee vllm.log\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[args]\nenforce-eager = true\n",
       {}},
      {"vllm serve m \"${UNREAD[@]}\" -O3\n",
       "backend = \"vllm\"\nmodel = \"m\"\n",
       {left_out("'${UNREAD[@]}' -O3")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    test_support::LogCapture capture(log::Level::Warn);
    EXPECT_EQ(recipe_to_toml(imported(c.script)), c.recipe);
    EXPECT_EQ(capture.messages(), c.warnings);
  }
}

// The forms whose structure decides what bash runs: branches, several names in one
// export, NAME=value in front of a command, here documents, quotes and arrays over lines,
// "--flag=value", projector flags, backslashes, numbers as written, a change of folder.
TEST_F(ImportShellScript, ReadsTheScriptsStructureAsBashDoes) {
  struct Case {
    std::string script;
    std::string_view recipe;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      // One branch of an if, the one bash takes.
      {"GPU=1\nif [ \"$GPU\" = \"1\" ]; then\n  NGL=99\nelse\n  NGL=0\nfi\n"
       "llama-server -m /models/a.gguf -ngl $NGL\n",
       "backend = \"llama-cpp\"\nmodel = \"/models/a.gguf\"\n\n[args]\nn-gpu-layers = 99\n",
       {}},
      {"if [[ \"$(hostname)\" == \"gpu-box\" ]]; then\n"
       "  export LD_LIBRARY_PATH=/usr/local/cuda/lib64:$LD_LIBRARY_PATH\nelse\n"
       "  export LD_LIBRARY_PATH=/opt/cpu/lib:$LD_LIBRARY_PATH\nfi\nvllm serve org/m\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[env-prepend]\nLD_LIBRARY_PATH = "
       "\"/opt/cpu/lib\"\n",
       {"line 1: `if [[ \"$(hostname)\" == \"gpu-box\" ]]` depends on what the import cannot know; "
        "the recipe follows its `else` branch"}},
      {"if [ -n \"${FORMAT}\" ]; then\n  ARGS+=(--response-format \"$FORMAT\")\nfi\n"
       "vllm serve org/m \"${ARGS[@]}\"\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n",
       {"line 1: `if [ -n \"${FORMAT}\" ]` depends on what the import cannot know; the recipe "
        "follows none of its branches"}},
      // Several names in one export, also continued over lines.
      {"export MODEL=\"Qwen/Qwen3-0.6B\" VLLM_WORKER_MULTIPROC_METHOD=spawn \\\n"
       "  VLLM_USE_V1=1\nvllm serve $MODEL\n",
       "backend = \"vllm\"\nmodel = \"Qwen/Qwen3-0.6B\"\n\n[env]\nMODEL = \"Qwen/Qwen3-0.6B\"\n"
       "VLLM_USE_V1 = \"1\"\nVLLM_WORKER_MULTIPROC_METHOD = \"spawn\"\n",
       {}},
      // NAME=value in front of the server: its environment, and the first server wins.
      {"CUDA_VISIBLE_DEVICES=0,1 vllm serve org/model --tensor-parallel-size 2\n"
       "vllm serve org/small\n",
       "backend = \"vllm\"\nmodel = \"org/model\"\n\n[env]\nCUDA_VISIBLE_DEVICES = \"0,1\"\n\n"
       "[args]\ntensor-parallel-size = 2\n",
       {}},
      {"CUDA_VISIBLE_DEVICES=2 \\\n  nohup vllm serve org/m > log 2>&1 &\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[env]\nCUDA_VISIBLE_DEVICES = \"2\"\n",
       {}},
      {"export HF_HOME=/data/hf && vllm serve org/m\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[env]\nHF_HOME = \"/data/hf\"\n",
       {}},
      // A here document is data.
      {"cat << EOF >> ~/.bashrc\nexport OLLAMA_CONTEXT_LENGTH=64000\nEOF\nollama serve\n",
       "backend = \"ollama\"\nmodel = \"unknown\"\n",
       {}},
      // Quotes over lines.
      {"vllm serve org/model --speculative-config '{\n  \"method\": \"ngram\",\n"
       "  \"num_speculative_tokens\": 5\n}' --max-model-len 32768\n",
       "backend = \"vllm\"\nmodel = \"org/model\"\n\n[args]\nspeculative-config = \"{\\n  "
       "\\\"method\\\": \\\"ngram\\\",\\n  \\\"num_speculative_tokens\\\": 5\\n}\"\n"
       "max-model-len = 32768\n",
       {}},
      {"ARGS=\"--max-model-len 8192\n--gpu-memory-utilization 0.9\"\nvllm serve org/model $ARGS\n",
       "backend = \"vllm\"\nmodel = \"org/model\"\n\n[args]\nmax-model-len = 8192\n"
       "gpu-memory-utilization = 0.9\n",
       {}},
      // An array over lines that holds the program.
      {"MODEL_PATH=/models/a.gguf\nCMD=(\n  /app/llama-server\n  --model \"${MODEL_PATH}\"\n"
       "  --n-gpu-layers 99\n)\nexec \"${CMD[@]}\"\n",
       "backend = \"llama-cpp\"\nmodel = \"/models/a.gguf\"\nbinary = \"/app/llama-server\"\n\n"
       "[args]\nn-gpu-layers = 99\n",
       {"The recipe runs /app/llama-server as its binary, which the daemon starts only when it "
        "runs with --allow-custom-binaries; or define a runtime for it in config.toml and name "
        "that runtime in the recipe"}},
      // "--flag=value".
      {"llama-server --model=/models/a.gguf -ngl 99 --ctx-size=4096\n",
       "backend = \"llama-cpp\"\nmodel = \"/models/a.gguf\"\n\n[args]\nn-gpu-layers = 99\n"
       "ctx-size = 4096\n",
       {}},
      {"vllm serve --model=org/m --dtype=half\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[args]\ndtype = \"half\"\n",
       {}},
      // Any flag about the projector is the script's own choice.
      {"llama-server -hf org/vl-GGUF --mmproj-offload\n",
       "backend = \"llama-cpp\"\nmodel = \"hf.co/org/vl-GGUF\"\n\n[args]\nmmproj-offload = true\n",
       {}},
      {"llama-server -hf org/vl-GGUF\n",
       "backend = \"llama-cpp\"\nmodel = \"hf.co/org/vl-GGUF\"\n\n[args]\nno-mmproj = true\n",
       {std::string(kProjectorOff)}},
      // Backslashes and quotes as bash reads them.
      {"KEY=abc\nllama-server -m /m/a.gguf --chat-template-kwargs {\\\"enable_thinking\\\":false} "
       "--alias it\\'s # the alias\n",
       "backend = \"llama-cpp\"\nmodel = \"/m/a.gguf\"\n\n[args]\n"
       "chat-template-kwargs = \"{\\\"enable_thinking\\\":false}\"\nalias = \"it's\"\n",
       {}},
      {"KEY=abc\nllama-server -m /m/a.gguf --alias my\\ model -c 40\\\n96 --api-key 'pre$KEY'\n",
       "backend = \"llama-cpp\"\nmodel = \"/m/a.gguf\"\n\n[args]\nalias = \"my model\"\n"
       "ctx-size = 4096\napi-key = \"pre$KEY\"\n",
       {}},
      // Numbers as written.
      {"vllm serve m --temperature 1.0 --top-p 0.95 --seed 07\n",
       "backend = \"vllm\"\nmodel = \"m\"\n\n[args]\ntemperature = \"1.0\"\ntop-p = 0.95\nseed = "
       "7\n",
       {}},
      // A change of folder before a relative program is named.
      {"cd /opt/llama.cpp\n./llama-server -m models/a.gguf\n",
       "backend = \"llama-cpp\"\nmodel = \"models/a.gguf\"\nbinary = \"./llama-server\"\n",
       {"The recipe runs ./llama-server as its binary, which the daemon starts only when it runs "
        "with --allow-custom-binaries; or define a runtime for it in config.toml and name that "
        "runtime in the recipe",
        "line 1: `cd /opt/llama.cpp` comes before the server: the recipe's binary ./llama-server "
        "and model models/a.gguf are read from the folder the daemon runs in, not from the one "
        "the script changes to"}},
      // Long values are cut in warnings.
      {"vllm serve m " + std::string(200, 'x') + "\n",
       "backend = \"vllm\"\nmodel = \"m\"\n",
       {"The recipe leaves out words of the server's command that it cannot read as flags or "
        "their values: '" +
        std::string(80, 'x') + "…'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    test_support::LogCapture capture(log::Level::Warn);
    EXPECT_EQ(recipe_to_toml(imported(c.script)), c.recipe);
    EXPECT_EQ(capture.messages(), c.warnings);
  }
}

// A recipe the loader would refuse is never the result: the error names the line.
TEST_F(ImportShellScript, RefusesARecipeThatWouldNotLoad) {
  using namespace std::string_literals;
  const std::string path = (dir_ / "launch.sh").string();
  struct Case {
    std::string script;
    int line;
    std::string_view field;
  };
  const Case cases[] = {
      {"# a\nX=1\nvllm serve m \\\n  --x \"a\0b\"\n"s, 4, "argument \"x\""},
      {"M=a\0b\nexport E=c\0d\nvllm serve $M\n"s, 1, "model"},
      {"IMAGE=i\0x\ndocker run img trtllm-serve m\n"s, 1, "image"},
      {"RUNTIME=r\0\nvllm serve m\n"s, 1, "runtime"},
      {"CAPS=vision,t\0\nvllm serve m\n"s, 1, "caps"},
      {"\n\"/opt/a\0b/llama-server\" -m m\n"s, 2, "binary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    EXPECT_EQ(import_error(c.script),
              fmt::format("Recipe parse error: {}: line {}: the imported recipe would not load: "
                          "NUL character in {}",
                          path, c.line, c.field));
  }
  // A NUL that never reaches the recipe is no fault.
  EXPECT_EQ(imported("# \0\nUNUSED=\0\nvllm serve m\n"s).model, "m");
}

TEST_F(ImportShellScript, NeverWritesAnEmptyHubToken) {
  ScopedEnv token("HF_TOKEN", "hf_from_environment");
  const Recipe recipe = imported(R"(export HF_TOKEN=${HF_TOKEN:-}
export HUGGING_FACE_HUB_TOKEN=hf_script
env HUGGING_FACE_HUB_TOKEN= vllm serve m
)");
  EXPECT_TRUE(recipe.env.empty()) << recipe_to_toml(recipe);
  EXPECT_TRUE(recipe.env_prepend.empty());
}

// A default built from another variable, as launch scripts often give one.
TEST_F(ImportShellScript, ExpandsDefaultsThatReferToOtherVariables) {
  constexpr std::string_view kScript = R"(MODEL_DIR=${MODEL_DIR:-${HOME}/models}
export HF_HOME=${HF_HOME:-${HOME}/.cache/huggingface}
llama-server -m ${MODEL_DIR}/qwen.gguf --port 8080
)";
  ScopedEnv model_dir("MODEL_DIR", std::nullopt);
  ScopedEnv hf_home("HF_HOME", std::nullopt);
  test_support::LogCapture capture(log::Level::Warn);
  EXPECT_EQ(recipe_to_toml(imported(kScript)), R"(backend = "llama-cpp"
model = "/home/ann/models/qwen.gguf"

[env]
HF_HOME = "/home/ann/.cache/huggingface"

[args]
port = 8080
)");
  EXPECT_EQ(capture.messages(), std::vector<std::string>());
  // The environment's value comes before the default, as in a shell.
  ScopedEnv set_model_dir("MODEL_DIR", "/srv/models");
  EXPECT_EQ(imported(kScript).model, "/srv/models/qwen.gguf");
}

TEST_F(ImportShellScript, TakesVariablesSetInFrontOfTheServer) {
  const Recipe recipe = imported(R"(export CUDA_VISIBLE_DEVICES=0
nohup env CUDA_VISIBLE_DEVICES=1 LD_LIBRARY_PATH=/l:$LD_LIBRARY_PATH VLLM_X=$UNSET uv run vllm serve org/m &
)");
  const EnvMap env = {{"CUDA_VISIBLE_DEVICES", "1"}};
  EXPECT_EQ(recipe.env, env);
  EXPECT_EQ(recipe.env_prepend, (EnvMap{{"LD_LIBRARY_PATH", "/l"}}));
  EXPECT_EQ(recipe.model, "org/m");
}

TEST_F(ImportShellScript, ReadsLlamaServerLines) {
  struct Case {
    std::string_view script;
    std::optional<std::string> binary;
    std::string model;
    EnvMap env;
  };
  const Case cases[] = {
      {"nohup /opt/llama.cpp/build/bin/llama-server -m /m/a.gguf --port 8080 &",
       "/opt/llama.cpp/build/bin/llama-server",
       "/m/a.gguf",
       {}},
      // The plain program name is what the kind's default runtime starts.
      {"nohup llama-server -m a.gguf", std::nullopt, "a.gguf", {}},
      {"env GGML_CUDA=1 ./build/llama-server.exe -m a.gguf",
       "./build/llama-server.exe",
       "a.gguf",
       {{"GGML_CUDA", "1"}}},
      // Only the words of the command that starts the server count.
      {"env X=1 true && Y=2 llama-server.exe -m a.gguf",
       "llama-server.exe",
       "a.gguf",
       {{"Y", "2"}}},
      {"llama-server -hf org/repo", std::nullopt, "hf.co/org/repo", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    const Recipe recipe = imported(c.script);
    EXPECT_EQ(recipe.backend, BackendKind::LlamaCpp);
    EXPECT_EQ(recipe.binary, c.binary);
    EXPECT_EQ(recipe.model, c.model);
    EXPECT_EQ(recipe.env, c.env);
  }
}

TEST_F(ImportShellScript, TakesTheFirstServerLineOnly) {
  const Recipe recipe = imported(R"(vllm serve first
RUNTIME=late
sglang serve --model-path second
)");
  EXPECT_EQ(recipe.backend, BackendKind::Vllm);
  EXPECT_EQ(recipe.model, "first");
  EXPECT_FALSE(recipe.runtime);
}

TEST_F(ImportShellScript, ChoosesTheKindOfTheServerLine) {
  const std::pair<std::string_view, BackendKind> cases[] = {
      {"sglang serve --model-path m", BackendKind::SgLang},
      {"vq serve --model m", BackendKind::Velquarin},
      {"python -m mlx_vlm.server --model m", BackendKind::MlxVlm},
      {"ollama serve", BackendKind::Ollama},
      {"lms load m", BackendKind::Lms},
      {"docker run img trtllm-serve m", BackendKind::TrtLlm},
      // vllm is tested before the texts of the other kinds.
      {"vllm serve m --x llama-server", BackendKind::Vllm},
  };
  for (const auto& [script, kind] : cases) {
    SCOPED_TRACE(script);
    EXPECT_EQ(imported(script).backend, kind);
  }
}

TEST_F(ImportShellScript, FallsBackToTheLmStudioServerStart) {
  const Recipe loaded = imported("lms server start --port 1234\nlms load org/m --gpu max\n");
  EXPECT_EQ(loaded.backend, BackendKind::Lms);
  EXPECT_EQ(loaded.model, "org/m");
  EXPECT_EQ(loaded.args, (ArgMap{{"gpu", std::string("max")}}));

  const Recipe started = imported("MODEL=org/x\nlms server start --port 1234 --yes\n");
  EXPECT_EQ(started.backend, BackendKind::Lms);
  EXPECT_EQ(started.model, "org/x");
  EXPECT_TRUE(started.args.empty());
}

TEST_F(ImportShellScript, CompletesOllamaFromTheScript) {
  const Recipe recipe = imported(R"(MODEL=llama3
export OLLAMA_HOST=0.0.0.0:11434
export OLLAMA_KEEP_ALIVE=5m
ollama serve --port 1 --ctx 4096
)");
  EXPECT_EQ(recipe.model, "llama3");
  EXPECT_EQ(recipe.env, (EnvMap{{"OLLAMA_KEEP_ALIVE", "5m"}}));
  EXPECT_EQ(recipe.args, (ArgMap{{"ctx", std::int64_t{4096}}}));
}

// An if block whose test the script's values decide is read as bash reads it, nested
// ones too, whatever line its "then" and "fi" stand on.
TEST_F(ImportShellScript, ReadsTheIfBlocksBashRuns) {
  const std::string_view script = R"(MODE=fast
if [ "$MODE" = "fast" ]; then
  ARGS+=(--fast)
  if [ "$OTHER" = 'x' ]; then
    ARGS+=(--never)
    if [ A = A ]; then
      ARGS+=(--nested-in-false)
    fi
    ARGS+=(--never-either)
  fi
fi
if [ $MODE = slow ]; then ARGS+=(--slow); elif [ $MODE != slow ]
then
  ARGS+=(--next-line-then)
else ARGS+=(--else); fi; ARGS+=(--after)
vllm serve m "${ARGS[@]}"
)";
  test_support::LogCapture capture(log::Level::Warn);
  const Recipe recipe = imported(script);
  const ArgMap expected = {{"fast", true}, {"next-line-then", true}, {"after", true}};
  EXPECT_EQ(recipe.args, expected);
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"line 4: `if [ \"$OTHER\" = 'x' ]` depends on what the import "
                                     "cannot know; the recipe follows none of its branches"});
}

// Arrays as bash builds them: over several lines, with quoted words whole.
TEST_F(ImportShellScript, BuildsArraysAsBashDoes) {
  const Recipe recipe = imported(R"(ARGS=(--old)
ARGS=()
ARGS+=(--a 1)
ARGS+=( --b "two words" )
ARGS+=(--c
  --d)
vllm serve m "${ARGS[@]}"
)");
  const ArgMap expected = {
      {"a", std::int64_t{1}}, {"b", std::string("two words")}, {"c", true}, {"d", true}};
  EXPECT_EQ(recipe.args, expected);
}

TEST_F(ImportShellScript, JoinsOnlyBackslashNewlineContinuations) {
  const Recipe joined = imported("vllm serve m \\\n  --port 1 \\\n  --x\n");
  EXPECT_EQ(joined.args, (ArgMap{{"port", std::int64_t{1}}, {"x", true}}));
  const Recipe crlf = imported("vllm serve m \\\r\n  --port 1\r\n");
  EXPECT_EQ(crlf.model, "m");
  EXPECT_TRUE(crlf.args.empty()) << recipe_to_toml(crlf);
}

TEST_F(ImportShellScript, CompletesRuntimeImageCapabilitiesAndSpeculativeConfig) {
  const Recipe trtllm = imported("IMAGE=\nRUNTIME=\ndocker run trtllm-serve m");
  EXPECT_EQ(trtllm.image, "");
  EXPECT_EQ(trtllm.runtime, "");

  const Recipe sglang = imported(
      "CAPS=\"Vision, tools vision,,TOOLS\"\n"
      "/opt/sglang-venv/bin/sglang serve --model-path m --mmproj p");
  EXPECT_EQ(sglang.runtime, "sglang-venv");
  EXPECT_EQ(sglang.caps, (std::vector<std::string>{"Vision", "tools"}));
  EXPECT_FALSE(sglang.image);

  const Recipe vision = imported("vllm serve m --limit-mm-per-prompt 2");
  EXPECT_EQ(vision.caps, (std::vector<std::string>{"vision"}));

  const Recipe speculative =
      imported("vllm serve m --speculative-config '{\"method\": \"mtp\"}' --x 1\n");
  EXPECT_EQ(speculative.args, (ArgMap{{"speculative-config", std::string("{\"method\": \"mtp\"}")},
                                      {"x", std::int64_t{1}}}));
  const Recipe escaped = imported(R"(vllm serve m --speculative-config "{\"n\": 2}")");
  EXPECT_EQ(escaped.args, (ArgMap{{"speculative-config", std::string(R"({"n": 2})")}}));
}

TEST_F(ImportShellScript, ReportsScriptsWithoutAServer) {
  EXPECT_EQ(import_error("#!/bin/bash\necho hi\n"), "No backend command found in recipe");
  const std::string path = (dir_ / "launch.sh").string();
  EXPECT_EQ(
      import_error("set -e\nexec python -m vllm.entrypoints.openai.api_server --model m\n"),
      fmt::format("Recipe parse error: {}: line 2: no server command that the import reads: "
                  "`exec python -m vllm.entrypoints.openai.api_server --model m` starts the "
                  "Python module vllm.entrypoints.openai.api_server, which the import does not "
                  "read: it reads `vllm serve`",
                  path));
  EXPECT_EQ(import_error("exec vllm serve"),
            "Recipe parse error: No model specified after 'vllm serve'");
  EXPECT_EQ(import_error("python -m mlx_vlm.server --port 1"),
            "Recipe parse error: No --model specified for mlx_vlm.server");
}

// Expansion is not a shell, but doubling a value or tripling an array per line would
// still ask for terabytes: the import stops at 1 MiB and 10,000 words.
TEST_F(ImportShellScript, RefusesValuesAndArraysThatGrowPastTheirBounds) {
  std::string doubling = "A=x\n";
  std::string tripling = "X=()\nX+=(a)\n";
  std::string wide = "W=" + std::string(600'000, 'w') + "\nY=()\n";
  for (int line = 0; line < 40; ++line) {
    doubling += "A=$A$A\n";
    tripling += "X+=(${X[@]} ${X[@]})\n";
    wide += "Y+=($W)\n";
  }
  const std::string path = (dir_ / "launch.sh").string();
  const std::pair<std::string, std::string> cases[] = {
      {doubling + "vllm serve m", "expanded text is longer than 1 MiB"},
      {"A=" + std::string(600'000, 'a') + "\nvllm serve $A$A",
       "expanded text is longer than 1 MiB"},
      {tripling + "vllm serve m", "array 'X' holds more than 10000 words"},
      {wide + "vllm serve m", "array 'Y' holds more than 1 MiB"},
  };
  for (const auto& [script, refusal] : cases) {
    EXPECT_EQ(import_error(script), fmt::format("Recipe parse error: {}: {}", path, refusal));
  }
  // Just inside the bound a script still imports.
  const std::size_t inside = (std::size_t{1} << 20) - 20;
  EXPECT_EQ(imported("A=" + std::string(inside, 'a') + "\nvllm serve $A").model.size(), inside);
}

TEST_F(ImportShellScript, ReportsFilesThatAreNotText) {
  const std::string not_text = import_error("vllm serve \xFF");
  EXPECT_TRUE(not_text.starts_with("Recipe parse error: ")) << not_text;
  EXPECT_TRUE(not_text.contains("launch.sh: ")) << not_text;
  const auto directory = import_shell_script(dir_.make_dir("dir.sh"));
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().is<EngineError::RecipeParse>());
}

}  // namespace
}  // namespace tesmari::engine::recipe
