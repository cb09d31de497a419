#pragma once
// A short label of the speculative decoding a recipe sets up, such as "eagle n=3".

#include <optional>
#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The first of these stages that applies decides, with or without a label; a count, when
// one is given and greater than 0, is appended as " n={count}":
// 1. "speculative-config" is a text holding JSON: its string member "method" (no label
//    without one), counted by "num_speculative_tokens";
// 2. "speculative-algorithm", trimmed and lower-cased, other than "" and "none": that
//    text, counted by the first Integer of "speculative-num-draft-tokens",
//    "speculative-num-steps";
// 3. "spec-type" is a text: trimmed, leading "draft-" repetitions removed, no label when
//    that leaves nothing; counted by "spec-draft-n-max";
// 4. "draft-model" is present: "draft-kind" trimmed, else "draft"; counted by
//    "draft-block-size";
// 5. ollama with a positive "draft-num-predict" (else "draft_num_predict"): "mtp n={}";
// 6. "spec", trimmed and lower-cased, other than "" and "none": that text, counted by
//    "draft-tokens"; otherwise no label.
std::optional<std::string> speculation_label(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
