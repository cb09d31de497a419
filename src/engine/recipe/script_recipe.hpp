#pragma once
// The recipe of the server a launch script starts (ScriptServer), completed from what the
// script set up by then (ScriptSetting): the last steps that the bash and the batch
// readers share.

#include <expected>
#include <filesystem>
#include <string_view>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"
#include "engine/recipe/script_server.hpp"

namespace tesmari::engine::recipe {

// Hands the server's words, from its program on, to `import_command`, then:
// - the exported variables (in their order), then the command's own NAME=value words,
//   become the recipe's `env`; a ":"-separated value that holds the variable's own
//   inherited value ("/a:$PATH", "$PATH:/b", "/a${NAME:+:$NAME}") becomes an
//   `env-prepend` entry of the other folders, with a WARN when the script appended some of
//   them (they now come first). A value that still refers to a variable the script does
//   not set is left out with a WARN naming it; one that joins the variable's own value to
//   other folders with ";" is left out with a WARN naming the separator. A hub token
//   variable with an empty value is left out too, so that it cannot hide the token the
//   back-end would get;
// - MODEL completes the model of ollama and lms, IMAGE gives a trtllm image, RUNTIME the
//   runtime, CAPS the capabilities ("vision" is added for multimodal arguments);
// - a llama.cpp program is settled by `settle_llama_program`.
// WARNs name what the recipe cannot hold as the script has it (`import_notes`). Fails with
// the error of `import_command`, and with that of `loadable_import` when the recipe would
// not load.
std::expected<Recipe, EngineError> script_recipe(const std::filesystem::path& path,
                                                 std::string_view text, const ScriptServer& server,
                                                 const ScriptSetting& setting);

}  // namespace tesmari::engine::recipe
