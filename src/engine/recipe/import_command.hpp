#pragma once
// The model, program and arguments of a recipe from the one command line of a launch
// script that starts a back-end server.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  // The words after the program that the kind's reading does not carry into the recipe
  // (an unknown single-dash flag, a positional word), in order.
  std::vector<std::string> not_carried = {};
  // Whether "no-mmproj" was added, which the command does not give.
  bool projector_turned_off = false;
  friend bool operator==(const ImportedCommand&, const ImportedCommand&) = default;
};

// Reads the command's words (as the shell gives them to the program) for the back-end
// `kind`; "--flag=value" reads as "--flag value" for every kind:
// - vllm, vllm-docker: the word after the first "vllm serve" is the model unless it
//   begins with "-"; then the model is the value of "--model", which leaves the
//   arguments. The flags after the model are the arguments.
// - llama.cpp: the program is the first word containing "llama-server"; "-m"/"--model",
//   "-hf"/"-hfr"/"--hf-repo" and "-hff"/"--hf-file" give the model (a hub repository
//   becomes a short hub reference, with "no-mmproj" added unless the command chooses
//   anything about the projector itself: a flag whose name holds "mmproj", short forms
//   included); other "--" flags, and the single-dash flags
//   llama-server documents under their long names, are arguments; everything else is
//   not carried.
// - trtllm: the word after "trtllm-serve" (past its sub-command "serve") is the model;
//   "--host" and "--port" are dropped with their values.
// - sglang, velquarin: the model is the "model-path" flag, else "model".
// - mlx-vlm: the model is the "model" flag.
// - ollama, lms: the model is optional ("unknown"); listen flags are dropped, and so is
//   lms's "-y".
// A flag's value may be a negative number ("-ngl -1"). Fails with NoBackendCommand when
// the kind's command is missing, RecipeParse when its model is, and RecipeParse for the
// kinds that cannot be imported from a script.
std::expected<ImportedCommand, EngineError> import_command(std::span<const std::string> words,
                                                           BackendKind kind);

}  // namespace tesmari::engine::recipe
