#pragma once
// The arguments a back-end program expects before the recipe's own flags: its subcommand
// and how it is told the model (positional, a model flag, a directory and a name, or a
// model-hub repository). LM Studio's model-load command also takes over a few recipe
// arguments here, since its recipe arguments are not rendered otherwise.

#include <string>
#include <vector>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The leading arguments of `recipe`, with M standing for the tilde-expanded model:
//   vllm: serve M                   openvino, mlx-vlm: --model M
//   sglang, velquarin: serve --model-path M
//   unsloth-studio: studio run --model M --no-cloudflare --yes
//   tavolune: M                     ollama: serve
//   llama.cpp: --model M, or for a hub reference "hf.co/org/repo[:file]" the cached file
//     (--model PATH) when the tag names one in the local cache, else --hf-repo org/repo
//     [--hf-file file]
//   lms: load M --yes [--context-length N] [--gpu V] [--parallel N] [--ttl N]
//     [--identifier NAME]
//   exllama: [--disable-auth True] then --model-dir/--model-name from M unless the
//     recipe's arguments name the model themselves
//   vllm-docker, trtllm, acestep, kelvorn, dunel: nothing.
// Never fails; reads the home directory, the hub cache location and (llama.cpp) the
// local hub cache.
std::vector<std::string> backend_args(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
