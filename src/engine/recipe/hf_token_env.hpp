#pragma once
// The variables a back-end process gets on top of the daemon's own environment.

#include <string_view>

#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The variables that carry a model-hub access token.
inline constexpr char kHfTokenVariable[] = "HF_TOKEN";
inline constexpr char kHubTokenVariable[] = "HUGGING_FACE_HUB_TOKEN";

// Whether the variable `name` holds a model-hub token (HF_TOKEN, HUGGING_FACE_HUB_TOKEN),
// whose value is a secret.
bool is_hub_token_variable(std::string_view name);

// The recipe's `env`; each `env-prepend` entry as "PREFIX:INHERITED" (the prefix alone
// when the daemon's variable is unset or empty; a colon on every platform), replacing an
// `env` entry of its name; for a model written "hf.co/org/repo", when neither the map
// nor the daemon holds a token, HF_TOKEN and HUGGING_FACE_HUB_TOKEN from the first token
// file with a non-blank content (HF_TOKEN_FILE, HF_HOME/token, ~/.cache/huggingface/
// token, ~/.huggingface/token), trimmed; HF_HUB_ENABLE_HF_TRANSFER removed;
// HF_XET_HIGH_PERFORMANCE=1 and, for sglang, PYTHONWARNINGS=ignore::UserWarning:__main__
// unless the recipe sets them. Never fails: unreadable token files are passed over.
//
// The map holds secrets: show it only through the masking of command_display.hpp.
EnvMap hf_token_env(const Recipe& recipe);

}  // namespace tesmari::engine::recipe
