#pragma once
// A recipe's arguments as the flags of its back-end program.

#include <string>
#include <vector>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The arguments that follow the runtime's own: backend_args(recipe), then, except for
// ollama and lms, every `args` entry in order as "--KEY" and its value:
// - keys beginning "prune-" or "prune_" are the daemon's own and are skipped, as is
//   "served-model-name" for unsloth-studio;
// - some kinds know a key under another name ("chat-template-kwargs" is
//   "default-chat-template-kwargs" for vllm, vllm-docker and sglang, and the reverse for
//   llama.cpp; sglang's "cuda-graph-bs"/"cuda-graph-max-bs" take "-decode"; dunel's
//   "ctx-size", "context-length" and "max-context" are "context");
// - true is the flag alone and false drops the entry, except for llama.cpp's
//   "flash-attn" ("on"/"off") and every exllama boolean ("True"/"False");
// - numbers in their text form (fmt_toml_value), texts tilde-expanded; mlx-vlm drops an
//   integer "max-tokens" that is not below an integer "max-kv-size".
std::vector<std::string> render_args(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
