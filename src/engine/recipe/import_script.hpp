#pragma once
// Recipes from bash launch scripts. The script is read as text and never run.

#include <expected>
#include <filesystem>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// Reads the script at `path` line by line the way launch scripts are usually written
// (variables, exports, arrays built with "+=(", simple "if [ A = B ]; then" blocks, line
// continuations; comments dropped as bash drops them, `script_lines`), takes the first
// simple command that starts a known back-end server (never one that only names the
// program, such as `echo "starting llama-server"`; `simple_commands`), hands its words
// to `import_command` and completes the recipe from the script's variables:
// - exports and inline "NAME=value" words before the server become the recipe's `env`;
//   a ":"-separated value that holds "$NAME" or "${NAME}" of the same variable as one of
//   its folders ("/a:$PATH", "$PATH:/b"), or that variable's value when it has one
//   ("/a${NAME:+:$NAME}", "${NAME:+${NAME}:}/b"), becomes an `env-prepend` entry of the
//   other folders, with a WARN when the script appended some of them (they now come
//   first). A value that still refers to a variable the script does not set is left out
//   with a WARN naming it; one that joins the variable's own value to other folders with
//   ";" is left out with a WARN naming the separator. A hub token variable with an empty
//   value is left out too, so that it cannot hide the token the back-end would get;
// - MODEL completes the model of ollama and lms, IMAGE gives a trtllm image, RUNTIME
//   the runtime, CAPS the capabilities ("vision" is added for multimodal arguments);
// - a llama.cpp program is settled by `settle_llama_program`.
// What the recipe cannot hold as the script has it is named in WARNs (`import_notes`):
// the server's words that are not carried, and references left unexpanded.
// Fails with RecipeParse when the file cannot be read as UTF-8 text, NoBackendCommand
// when no line starts a server, with the error of `import_command`, and with the error
// of `loadable_import` when the recipe would not load.
std::expected<Recipe, EngineError> import_shell_script(const std::filesystem::path& path);

}  // namespace tesmari::engine::recipe
