#pragma once
// The model, program and arguments of a recipe from the one command line of a launch
// script that starts a back-end server.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/toml_recipe.hpp"

namespace tesmari::engine::recipe {

struct ImportedCommand {
  std::string model;  // "unknown" where a kind allows a command without one
  // The program word as written; only for llama.cpp with a model that is no hub reference.
  std::optional<std::string> binary;
  // The command's flags in the order of their first appearance, without those that
  // became `model` or that the kind drops.
  ArgMap args;
  friend bool operator==(const ImportedCommand&, const ImportedCommand&) = default;
};

// Reads the command's words (as `shell_split` gives them; taking words rather than text
// keeps every word, quotes included, exactly as the script wrote it) for the back-end
// `kind`:
// - vllm, vllm-docker: the word after the first "vllm serve" is the model; the flags
//   after it are the arguments.
// - llama.cpp: the program is the first word containing "llama-server"; "-m"/"--model",
//   "-hf"/"-hfr"/"--hf-repo" and "--hf-file" give the model (a hub repository becomes a
//   short hub reference, with "no-mmproj" added unless "mmproj" or "no-mmproj" is set);
//   other "--" flags are arguments; everything else is skipped.
// - trtllm: the word after "trtllm-serve" is the model; "--host" and "--port" are dropped
//   with their values.
// - sglang, velquarin: the model is the "model-path" flag, else "model".
// - mlx-vlm: the model is the "model" flag.
// - ollama, lms: the model is optional ("unknown"); listen flags are dropped.
// Fails with NoBackendCommand when the kind's command is missing, RecipeParse when its
// model is, and RecipeParse for the kinds that cannot be imported from a script.
std::expected<ImportedCommand, EngineError> import_command(std::span<const std::string> words,
                                                           BackendKind kind);

}  // namespace tesmari::engine::recipe
