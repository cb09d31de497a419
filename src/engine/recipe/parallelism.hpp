#pragma once
// How many requests a recipe's back-end serves at once, and over how many GPUs it splits
// one model.

#include <cstdint>
#include <optional>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The Integer of the kind's slot argument: "max-num-seqs" (vllm, vllm-docker, mlx-vlm),
// "parallel" (llama.cpp, lms), "max-running-requests" (sglang, velquarin),
// "max-concurrency" (tavolune), "max-batch-size", "parallel", "max-concurrency"
// (exllama), "num-parallel", "parallel", then OLLAMA_NUM_PARALLEL of the recipe's `env`
// (ollama). Nothing for the other kinds.
std::optional<std::int64_t> parallel_slots(const Recipe& recipe);

// The first of "tensor-parallel-size", "tp", "tensor-parallel" that holds a number
// greater than 1, as an Integer or as a text of an unsigned decimal (optional "+",
// digits only, no blanks); 1 otherwise.
std::uint64_t tensor_parallel_size(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
