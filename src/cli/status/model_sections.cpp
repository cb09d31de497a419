/*
 * Turns the daemon's JSON status answer into text: a section for the default model and a table of
 * the loaded ones. Two shapes are read, a "models" list or a single model described by top-level
 * members, and a lacking text or number in a row shows as "?" or 0. One test decides which entry
 * is the default, both for the state line and for the star in the table. Cells are padded before
 * they are styled, so that styling does not count towards the column width.
 */
#include "cli/status/model_sections.hpp"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/answer_members.hpp"
#include "cli/column.hpp"
#include "cli/uptime_text.hpp"
#include "engine/recipe/served_model_name.hpp"
#include "engine/recipe/vision.hpp"
#include "engine/recipe_store.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::status {
namespace {

// Collected while the rows are built and printed after them, so that the warnings do not split the
// table.
struct ClampWarning {
  std::string recipe;
  std::int64_t configured = 0;
  std::int64_t runtime = 0;
};

// Whether a status entry (or the older top-level form) stands for the default recipe.
bool matches_default(const nlohmann::json& entry, const engine::recipe::Recipe& default_recipe) {
  // The recipe name is tried first. Failing that, an equal model text is enough, so the default's
  // model loaded under another recipe name also matches.
  if (text_member(entry, "recipe") == "default") return true;
  const auto model = text_member(entry, "model");
  return model && *model == default_recipe.model;
}

// A null pointer means that no default recipe is set; then no row is starred, not even one whose
// recipe is called "default".
bool is_default(const nlohmann::json& entry, const engine::recipe::Recipe* default_recipe) {
  return default_recipe != nullptr && matches_default(entry, *default_recipe);
}

// No state reads "not loaded" and "running" reads "loaded"; other words, such as "busy", are shown
// as they stand.
std::string state_cell(const std::optional<std::string>& state, Colour colour) {
  if (!state) return styled(kDimStyle, "not loaded", colour);
  if (*state == "running") return styled(kGreenStyle, "loaded", colour);
  return styled(kAccentStyle, *state, colour);
}

std::string name_cell(const std::string& recipe, bool starred, Colour colour) {
  if (starred) {
    // The star and its space take two of the 32 columns, so the name is cut to 30 here and to 32
    // in a plain row, which keeps the next column in line.
    return styled(kAccentStyle, pad_right(fmt::format("★ {}", truncate(recipe, 30)), 32), colour);
  }
  return pad_right(truncate(recipe, 32), 32);
}

std::string vision_cell(bool vision, Colour colour) {
  return vision ? styled(kGreenStyle, pad_right("yes", 8), colour)
                : styled(kDimStyle, pad_right("no", 8), colour);
}

// An entry without a status counts as running. The busy flag replaces just that word: status
// "loading" with busy set stays "loading".
std::string entry_state(const nlohmann::json& entry) {
  std::string state = text_member(entry, "status").value_or("running");
  if (state == "running" && flag_member(entry, "busy")) return "busy";
  return state;
}

bool entry_vision(const nlohmann::json& entry, const std::string& recipe,
                  const VisionLookup& vision_of) {
  // The daemon's own value wins, also when it is false; the lookup by recipe name runs just when
  // the entry has no such member.
  if (const auto vision = bool_member(entry, "vision")) return *vision;
  return vision_of(recipe);
}

// Gives one row per entry, in the order of the answer. The widths in the heading and in the rows
// must change together: 32, 12, 8, 8, 20 and 22, with the uptime last and unpadded. The name and
// vision cells bring their own padding.
std::string current_form_table(const nlohmann::json& models,
                               const engine::recipe::Recipe* default_recipe,
                               const VisionLookup& vision_of, Colour colour) {
  if (models.empty()) return "  (none)\n";
  std::string text =
      fmt::format("  {} {} {} {} {} {} UPTIME\n", pad_right("RECIPE", 32), pad_right("BACKEND", 12),
                  pad_right("VISION", 8), pad_right("PID", 8), pad_right("STATE", 20),
                  pad_right("BACKEND ADDR", 22));
  std::vector<ClampWarning> warnings;
  for (const nlohmann::json& entry : models) {
    const std::string recipe = text_member(entry, "recipe").value_or("?");
    const std::string address = fmt::format("{}:{}", text_member(entry, "host").value_or("?"),
                                            count_member(entry, "port").value_or(0));
    text += fmt::format("  {} {} {} {} {} {} {}\n",
                        name_cell(recipe, is_default(entry, default_recipe), colour),
                        pad_right(text_member(entry, "backend").value_or("?"), 12),
                        vision_cell(entry_vision(entry, recipe, vision_of), colour),
                        pad_right(fmt::format("{}", count_member(entry, "pid").value_or(0)), 8),
                        pad_right(entry_state(entry), 20), pad_right(address, 22),
                        uptime_text(count_member(entry, "uptime_secs").value_or(0)));
    // A clamped entry with context 32768 and runtime_context 8192 yields a warning that names
    // 32768 as configured and 8192 as the limit in force.
    if (flag_member(entry, "context_clamped")) {
      warnings.push_back({recipe, signed_member(entry, "context").value_or(0),
                          signed_member(entry, "runtime_context").value_or(0)});
    }
  }
  if (!warnings.empty()) text += "\n";
  for (const ClampWarning& warning : warnings) {
    text += "  " +
            styled(kAccentStyle,
                   fmt::format("Warning: Recipe '{}' configured context is {} tokens, but backend "
                               "clamped to {} tokens (KV cache / VRAM limit).",
                               warning.recipe, warning.configured, warning.runtime),
                   colour) +
            "\n";
  }
  return text;
}

// This form describes at most one model, and its table has no state or address column. Unless the
// running flag is set, the other members are ignored.
std::string single_model_table(const nlohmann::json& answer,
                               const engine::recipe::Recipe* default_recipe,
                               const VisionLookup& vision_of, Colour colour) {
  if (!flag_member(answer, "running")) return "  (none)\n";
  // The model text stands in for a missing recipe name, both in the row and in the vision lookup.
  const std::string recipe = text_member(answer, "recipe")
                                 .or_else([&] { return text_member(answer, "model"); })
                                 .value_or("?");
  std::string text =
      fmt::format("  {} {} {} {} UPTIME\n", pad_right("RECIPE", 32), pad_right("BACKEND", 12),
                  pad_right("VISION", 8), pad_right("PID", 8));
  text += fmt::format("  {} {} {} {} {}\n",
                      name_cell(recipe, is_default(answer, default_recipe), colour),
                      pad_right(text_member(answer, "backend").value_or("?"), 12),
                      vision_cell(entry_vision(answer, recipe, vision_of), colour),
                      pad_right(fmt::format("{}", count_member(answer, "pid").value_or(0)), 8),
                      uptime_text(count_member(answer, "uptime_secs").value_or(0)));
  return text;
}

}  // namespace

std::optional<engine::recipe::Recipe> find_default_recipe() {
  for (engine::recipe::Recipe& recipe : engine::recipe_store::load_all()) {
    // The first recipe of this name wins and is moved out of the list instead of copied.
    if (recipe.name == "default") return std::move(recipe);
  }
  return std::nullopt;
}

// The first matching list entry decides. When none matches, the top-level members are tried as
// well, and there a match can only mean "running". An empty result is what the section below shows
// as not loaded.
std::optional<std::string> default_model_state(const nlohmann::json& answer,
                                               const engine::recipe::Recipe& default_recipe) {
  if (const nlohmann::json* models = list_member(answer, "models")) {
    for (const nlohmann::json& entry : *models) {
      if (matches_default(entry, default_recipe)) return entry_state(entry);
    }
  }
  if (flag_member(answer, "running") && matches_default(answer, default_recipe)) {
    return "running";
  }
  return std::nullopt;
}

std::string default_model_section(const engine::recipe::Recipe* default_recipe,
                                  const std::optional<std::string>& state, Colour colour) {
  std::string text = "\nDefault model\n";
  // With no default recipe the state is ignored and a hint on how to set one takes the place of
  // the line.
  if (default_recipe == nullptr) {
    return text + "  " + styled(kDimStyle, "(none) — run `tesmari pick` to set one", colour) + "\n";
  }
  const std::string vision = engine::recipe::has_vision(*default_recipe)
                                 ? styled(kGreenStyle, "(vision)", colour)
                                 : styled(kDimStyle, "(no vision)", colour);
  return text +
         fmt::format("  {}  {}  {}\n",
                     styled(kAccentStyle, engine::recipe::model_identity(*default_recipe), colour),
                     state_cell(state, colour), vision);
}

std::string loaded_models_section(const nlohmann::json& answer,
                                  const engine::recipe::Recipe* default_recipe,
                                  const VisionLookup& vision_of, Colour colour) {
  std::string text = "Loaded models\n";
  // The presence of the list selects the table, not its length: an empty list prints "(none)" and
  // the top-level members are not consulted.
  if (const nlohmann::json* models = list_member(answer, "models")) {
    return text + current_form_table(*models, default_recipe, vision_of, colour);
  }
  return text + single_model_table(answer, default_recipe, vision_of, colour);
}

// Width is compared with the length in bytes, and one unit is kept for the ellipsis. With width 5,
// "abcde" comes back unchanged and "abcdefg" becomes "abcd…". The cut moves back to a character
// boundary, so no UTF-8 sequence is split. Width 0 is handled apart because width - 1 would wrap
// round to a huge value; non-empty text then leaves just the ellipsis.
std::string truncate(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  const std::size_t cut = width == 0 ? 0 : util::floor_char_boundary(text, width - 1);
  return fmt::format("{}…", text.substr(0, cut));
}

}  // namespace tesmari::cli::status
