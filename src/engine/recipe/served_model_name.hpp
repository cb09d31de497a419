#pragma once
// The names a recipe's model goes by: the one its back-end answers under, and the one
// shown to users.

#include <string>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// For the kinds that can rename their model (vllm, vllm-docker, unsloth-studio, sglang,
// velquarin, lms, tavolune, exllama): the first of the text arguments
// "served-model-name", "identifier", "model-id" that is not blank, as written. LM Studio
// answers under the name its "--identifier" launched, so for lms "identifier" comes
// first. Otherwise, and for every other kind, the recipe's `model`.
std::string served_model_name(const Recipe& recipe);

// The served model name, shortened to its last path component when it starts with ".",
// "/" or "~" (both "/" and "\" separate components; "." components are skipped). A name
// whose last component is ".." or that has none (a bare root) stays whole, and so does
// every other name ("org/name", "C:\models\x").
std::string model_identity(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
