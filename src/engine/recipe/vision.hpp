#pragma once
// Whether a recipe's back-end accepts images.

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The first rule that applies decides:
// 1. a capability "blind", "text-only" or "no-vision": false;
// 2. a capability "video" or "vision": true;
// 3. mlx-vlm: true;
// 4. llama.cpp: whether the argument "mmproj" is present (nothing else is asked);
// 5. the text of "json-model-override-args" declares "language_model_only": true: false;
// 6. the lower-cased name, then model, contains "vision", "-vl" or "_vl": true;
// 7. ollama models of known vision families (qwen3.5, qwen3.8, qwen2.5-vl, llava,
//    llama3.2-vision, minicpm-v, moondream): true;
// 8. false.
// Capabilities compare with ASCII letters folded, names by full Unicode lower case.
bool has_vision(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
