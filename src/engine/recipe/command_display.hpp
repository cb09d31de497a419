#pragma once
// Showing a back-end's command line and environment (logs, `show`) without its model-hub
// access token: a token is replaced by kMaskedSecret wherever it would appear.

#include <string>
#include <string_view>

#include "engine/recipe/launch_command.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

inline constexpr std::string_view kMaskedSecret = "****";

// The value to show for the variable `name`: kMaskedSecret for a hub token variable,
// `value` itself otherwise.
std::string display_env_value(std::string_view name, std::string_view value);

// The program and the arguments joined by single blanks, each hub token masked: the
// argument after "--hf-token", the value part of "--hf-token=V", "HF_TOKEN=V" and
// "HUGGING_FACE_HUB_TOKEN=V", and every occurrence of a token that `env` (the back-end's
// variables, as hf_token_env builds them) or the daemon's own environment holds in a
// hub token variable.
std::string display_command(const LaunchCommand& command, const EnvMap& env);

}  // namespace tesmari::engine::recipe
