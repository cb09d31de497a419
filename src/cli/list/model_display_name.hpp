#pragma once
// The MODEL cell of the recipe table: the model text shortened, with the parts that
// matter least (shard numbers, file extension, repository owner) dimmed.

#include <string>
#include <string_view>

namespace tesmari::cli::list {

// Without trailing "/"; a local path (leading ".", "/" or "~") reduced to its file
// name. Then the first that applies: a shard "-00001-of-00003..." dimmed from its
// separator to the end; a ".gguf", ".safetensors", ".bin", ".pt" or ".onnx" extension
// dimmed (case ignored); a repository id with exactly one "/" shows "owner/" dimmed and
// the rest shaped again; anything else unchanged.
std::string model_display_name(std::string_view model);

}  // namespace tesmari::cli::list
