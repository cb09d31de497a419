#pragma once
// The two closing sections of the `status` report: "Default model" (what the
// "default" alias stands for and whether it is loaded) and "Loaded models" (a table of
// every back-end that the daemon reports, then a warning per clamped context).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/text_style.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::cli::status {

// The recipe named exactly "default" among all recipes; reads every recipe directory.
std::optional<engine::recipe::Recipe> find_default_recipe();

// The load state of `default_recipe` as the status answer reports it: the entry's
// "status" text, "busy" for a busy running entry, "running" when it has no text or the
// older single-model form says so; nothing when no entry matches.
std::optional<std::string> default_model_state(const nlohmann::json& answer,
                                               const engine::recipe::Recipe& default_recipe);

// The "Default model" section; `state` absent means not loaded.
std::string default_model_section(const engine::recipe::Recipe* default_recipe,
                                  const std::optional<std::string>& state, Colour colour);

// Whether the recipe that a name resolves to has vision; false when it resolves to none.
using VisionLookup = std::function<bool(std::string_view recipe_name)>;

// The "Loaded models" section and the clamp warnings. `vision_of` answers for entries
// whose "vision" is not a boolean.
std::string loaded_models_section(const nlohmann::json& answer,
                                  const engine::recipe::Recipe* default_recipe,
                                  const VisionLookup& vision_of, Colour colour);

// `text` unchanged when it has at most `width` bytes; otherwise its first `width` - 1
// bytes (backed off to a character boundary) and "…".
std::string truncate(std::string_view text, std::size_t width);

}  // namespace tesmari::cli::status
