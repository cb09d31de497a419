#pragma once
// The PARALLEL, CTX and EFFORT cells of the recipe table.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::list {

struct ParallelCell {
  std::string text;
  std::optional<std::int64_t> value;  // absent for the kinds that show "-"

  friend bool operator==(const ParallelCell&, const ParallelCell&) = default;
};

// "-" for openvino and acestep; else the first Integer of "parallel",
// "max-running-requests", "max-num-seqs", "num-parallel", else the kind's slot count,
// else 1.
ParallelCell parallel_column(const engine::recipe::Recipe& recipe);

// The context per slot, else the whole context: "-" when unset or not positive; the
// number below 1024; "{n}K" for whole multiples of 1024; else the KiB count rounded half
// to even with "K" (1536 gives "2K", 40000 "39K").
std::string context_column(const engine::recipe::Recipe& recipe);

// Whether the model reasons and neither "chat-template-kwargs" nor
// "default-chat-template-kwargs" switches thinking off in its text.
bool thinking_enabled(const engine::recipe::Recipe& recipe);

}  // namespace tesmari::cli::list
