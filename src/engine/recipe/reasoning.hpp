#pragma once
// Whether a recipe's model reasons ("thinks") before it answers.

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The first rule that applies decides:
// 1. a capability "no-thinking", "thoughtless" or "no-reasoning": false;
// 2. a capability "reasoning": true;
// 3. the argument "reasoning" is the text "false" or "off" (ASCII case ignored, not
//    trimmed) or the Bool false: false;
// 4. "chat-template-kwargs" or "default-chat-template-kwargs", in its text form, holds
//    "enable_thinking": false (with or without the blank): false;
// 5. the lower-cased name contains "thoughtless" or "no-think": false;
// 6. the argument "reasoning-parser" is present: true;
// 7. whether the model's name is one of a reasoning family (hf::models::is_reasoning_model).
bool reasoning_mode(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
