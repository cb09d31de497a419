/*
 * Checks the import of Windows batch files into recipes. The importer follows the script much as
 * cmd.exe would, with variables, quotes, carets, branches and jumps, until it finds the server
 * command, and then turns that command and the variables into a recipe. Where the script depends
 * on something known only at run time, it picks a branch or keeps the text and logs a warning;
 * where no recipe can be made, it returns an error. The tests write each script to a temporary
 * folder and compare the recipe, the error text or the captured warnings.
 */
#include "engine/recipe/import_bat.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/recipe/recipe_to_toml.hpp"
#include "support/case_label.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tesmari::engine::recipe {
namespace {

using test_support::TempDir;

TEST(ImportBatScript, ReadsModelAndImageAssignments) {
  TempDir dir;
  // "set" is read without regard to case, and so are variable names: the later "model" replaces
  // org/first. Quotes around the value or the whole assignment are removed, and the rem line sets
  // nothing. The back-end kind comes from trtllm-serve inside the docker command.
  const auto path = dir.write("launch.bat",
                              "@echo off\r\n"
                              "rem set MODEL=commented\r\n"
                              "set MODEL=org/first\r\n"
                              "  SET \"IMAGE=registry/img:tag\"  \r\n"
                              "Set model=\"org/m\"\r\n"
                              "set PORT=%PORT%\r\n"
                              "docker run %IMAGE% trtllm-serve %MODEL%");
  const auto recipe = import_bat_script(path);
  ASSERT_TRUE(recipe) << fmt_engine_error(recipe.error());
  // PORT leaves no trace in this recipe, and the name is the file name without its extension.
  Recipe expected;
  expected.name = "launch";
  expected.path = path;
  expected.backend = BackendKind::TrtLlm;
  expected.model = "org/m";
  expected.image = "registry/img:tag";
  EXPECT_EQ(*recipe, expected);
}

// Only the model and the image are read: a batch file's PATH, appended to or prepended
// to, never replaces the one the back-end inherits.
TEST(ImportBatScript, LeavesTheInheritedEnvironmentAlone) {
  TempDir dir;
  const auto recipe = import_bat_script(dir.write(
      "x.bat", "set PATH=%PATH%;C:\\cuda\\bin\r\nSET PATH=C:\\tools;%PATH%\r\nset MODEL=m\r\n"));
  ASSERT_TRUE(recipe);
  EXPECT_TRUE(recipe->env.empty());
  EXPECT_TRUE(recipe->env_prepend.empty());
}

// cmd.exe ends a command at "&" and "|" outside double quotes and without a caret, and
// joins a line that ends in a caret to the next one.
TEST(ImportBatScript, ReadsEachCommandOfALine) {
  TempDir dir;
  const auto recipe = import_bat_script(dir.write(
      "x.bat", "set MODEL=x & set IMAGE=y\r\nset \"MODEL=a&b\" && echo ^& set IMAGE=z\r\n"));
  ASSERT_TRUE(recipe) << fmt_engine_error(recipe.error());
  // The quoted "&" belongs to the value. The one after the caret is text for echo, so "set
  // IMAGE=z" never runs and the image stays "y".
  EXPECT_EQ(recipe->model, "a&b");
  EXPECT_EQ(recipe->image, "y");
  // The caret joins the two lines, so "set X=1" becomes part of the model instead of a command.
  // MODEL_DIR is not set in the script and is kept as written.
  const auto joined = import_bat_script(dir.write("j.bat", "set MODEL=%MODEL_DIR%\\q ^\nset X=1"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->model, "%MODEL_DIR%\\q set X=1");
}

TEST(ImportBatScript, ReportsAMissingModelAndUnreadableFiles) {
  TempDir dir;
  // The text "MODEL=m" after echo is output, not an assignment, so the model is still missing.
  const auto without_model = import_bat_script(dir.write("a.bat", "set IMAGE=i\necho MODEL=m\n"));
  ASSERT_FALSE(without_model);
  EXPECT_EQ(fmt_engine_error(without_model.error()),
            "Recipe parse error: No MODEL= line found in .bat file");

  // The byte 0xFF cannot occur in UTF-8, so the file is rejected as a whole, with its name in the
  // message.
  const auto not_text = import_bat_script(dir.write("b.bat", "set MODEL=\xFF"));
  ASSERT_FALSE(not_text);
  EXPECT_TRUE(not_text.error().is<EngineError::RecipeParse>());
  EXPECT_TRUE(fmt_engine_error(not_text.error()).contains("b.bat: "))
      << fmt_engine_error(not_text.error());

  EXPECT_FALSE(import_bat_script(dir.make_dir("c.bat")));

  using namespace std::string_literals;
  const auto with_nul = import_bat_script(dir.write("d.bat", "set IMAGE=i\r\nset MODEL=a\0b\r\n"s));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(fmt_engine_error(with_nul.error()),
            "Recipe parse error: " + (dir / "d.bat").string() +
                ": line 2: the imported recipe would not load: NUL character in model");

  // A server started in a form the import does not read gets an error that quotes the command,
  // rather than the general one about a missing MODEL line.
  const auto module = import_bat_script(dir.write(
      "e.bat", "@echo off\r\npython -m vllm.entrypoints.openai.api_server --model m\r\n"));
  ASSERT_FALSE(module);
  EXPECT_EQ(fmt_engine_error(module.error()),
            "Recipe parse error: " + (dir / "e.bat").string() +
                ": line 2: no server command that the import reads: `python -m "
                "vllm.entrypoints.openai.api_server --model m` starts the Python module "
                "vllm.entrypoints.openai.api_server, which the import does not read: it reads "
                "`vllm serve`");
}

// The braces take the binary as the script wrote it, so the warning can be compared word for word.
constexpr std::string_view kCustomBinary =
    "The recipe runs {} as its binary, which the daemon starts only when it runs with "
    "--allow-custom-binaries; or define a runtime for it in config.toml and name that runtime in "
    "the recipe";

// Windows launchers as cmd.exe runs them, each with the recipe of the server it starts.
TEST(ImportBatScript, FindsTheServerAsCmdRunsIt) {
  // The recipe is given as its TOML text, and an empty warning list means that the import must
  // stay silent.
  struct Case {
    std::string_view script;
    std::string_view recipe;
    std::vector<std::string> warnings;
  };
  const auto custom = [](std::string_view binary) {
    return fmt::format(fmt::runtime(kCustomBinary), binary);
  };
  // MODEL is used up as the model and does not reach [env], while other variables do, even ARGS,
  // whose content also becomes port = 8080. A binary written as llama-server.exe or with a fixed
  // folder is kept and warned about; the plain name llama-server is not. With GPU=1 the comparison
  // is "1"=="1", so NGL is 99 and n-gpu-layers follows. In the ollama script the goto skips the 1m
  // setting, !K! expands to 5m, and OLLAMA_HOST is left out of [env].
  const Case cases[] = {
      {"@echo off\r\nset MODEL=C:\\models\\q.gguf\r\nllama-server.exe -m %MODEL% -ngl 99 -c "
       "8192\r\n",
       "backend = \"llama-cpp\"\nmodel = \"C:\\\\models\\\\q.gguf\"\nbinary = "
       "\"llama-server.exe\"\n\n"
       "[args]\nn-gpu-layers = 99\nctx-size = 8192\n",
       {custom("llama-server.exe")}},
      // "start" with its title and options; quotes of a Windows command line; "set"
      // variables are the server's environment.
      {":: the GPU\r\nREM another comment\r\nset CUDA_VISIBLE_DEVICES=0\r\nset \"ARGS=--port "
       "8080\"\r\n"
       "start \"llama\" /b /d C:\\llama C:\\llama\\llama-server.exe -m \"C:\\My Models\\q.gguf\" "
       "%ARGS%\r\n",
       "backend = \"llama-cpp\"\nmodel = \"C:\\\\My Models\\\\q.gguf\"\n"
       "binary = \"C:\\\\llama\\\\llama-server.exe\"\n\n[env]\nARGS = \"--port 8080\"\n"
       "CUDA_VISIBLE_DEVICES = \"0\"\n\n[args]\nport = 8080\n",
       {custom("C:\\llama\\llama-server.exe")}},
      // "^" continues a line.
      {"vllm serve org/m ^\r\n  --max-model-len 8192 ^\r\n  --enforce-eager\r\n",
       "backend = \"vllm\"\nmodel = \"org/m\"\n\n[args]\nmax-model-len = 8192\nenforce-eager = "
       "true\n",
       {}},
      // An if decided from the file's values, and one it cannot decide.
      {"set GPU=1\r\nif \"%GPU%\"==\"1\" (\r\n  set NGL=99\r\n) else (\r\n  set NGL=0\r\n)\r\n"
       "llama-server -m a.gguf -ngl %NGL%\r\n",
       "backend = \"llama-cpp\"\nmodel = \"a.gguf\"\n\n[env]\nGPU = \"1\"\nNGL = \"99\"\n\n"
       "[args]\nn-gpu-layers = 99\n",
       {}},
      {"if exist C:\\cuda (set NGL=99) else (set NGL=0)\r\nllama-server -m a.gguf -ngl %NGL%\r\n",
       "backend = \"llama-cpp\"\nmodel = \"a.gguf\"\n\n[env]\nNGL = \"0\"\n\n[args]\nn-gpu-layers "
       "= 0\n",
       {"line 1: `if exist C:\\cuda` depends on what the import cannot know; the recipe follows "
        "its "
        "`else` branch"}},
      // goto, call, setlocal with delayed expansion, and the listen address of ollama.
      {"setlocal enabledelayedexpansion\r\ngoto start\r\nset OLLAMA_KEEP_ALIVE=1m\r\n:start\r\n"
       "set OLLAMA_HOST=0.0.0.0\r\nset K=5m\r\nset OLLAMA_KEEP_ALIVE=!K!\r\n"
       "call conda activate ollama\r\nollama serve\r\n",
       "backend = \"ollama\"\nmodel = \"unknown\"\n\n[env]\nK = \"5m\"\nOLLAMA_KEEP_ALIVE = "
       "\"5m\"\n",
       {"line 8: `call conda activate ollama` runs another batch file or a label that the import "
        "does not follow: what it sets is not in the recipe"}},
      // A folder only a run knows.
      {"\"%~dp0llama-server.exe\" -m %~dp0models\\q.gguf\r\n",
       "backend = \"llama-cpp\"\nmodel = \"%~dp0models\\\\q.gguf\"\n",
       {"The script runs llama-server from %~dp0, a folder known only when the script runs: the "
        "recipe runs the llama-server of the configuration instead ([paths] llama-server in "
        "config.toml, else the one on PATH)",
        "The recipe keeps %~dp0 as written, and the back-end would get that text itself: the "
        "import "
        "does not run the script, and knows only the variables the script sets"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::one_line(c.script));
    // A new capture for each row, made before the import runs, keeps one script's warnings out of
    // the next comparison.
    test_support::LogCapture capture(log::Level::Warn);
    const auto recipe = import_bat_script(dir.write("launch.cmd", c.script));
    ASSERT_TRUE(recipe) << fmt_engine_error(recipe.error());
    // Comparing the written text also fixes the order of keys and the escaping of backslashes,
    // such as C:\\models for C:\models.
    EXPECT_EQ(recipe_to_toml(*recipe), c.recipe);
    // The vectors are compared as a whole, so an extra warning or a different order fails too.
    EXPECT_EQ(capture.messages(), c.warnings);
  }
}

}  // namespace
}  // namespace tesmari::engine::recipe
