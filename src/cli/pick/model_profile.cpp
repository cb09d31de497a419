/*
 * Rates a recipe on five axes using only its name, model text, arguments and the memory size
 * passed in. The facts are extracted from the text once, and each rating function then derives a
 * score and a display text from them. A missing fact leads to an unknown rating instead of an
 * assumed value, so one unreadable part of a name affects only the axes that depend on it.
 */
#include "cli/pick/model_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "cli/fixed_point_text.hpp"
#include "cli/pick/model_tokens.hpp"
#include "cli/pick/quantisation.hpp"
#include "engine/recipe/arg_lookup.hpp"
#include "util/float_text.hpp"
#include "util/unicode_case.hpp"

namespace tesmari::cli::pick {
namespace {

using engine::recipe::Recipe;

// The natural logarithm of 200; dividing by it makes the logarithmic scale reach 1 at 200 billion
// parameters.
constexpr double kLn200 = 5.298317366548036;

// What the five ratings are computed from.
struct ModelFacts {
  std::string lowered;  // "{name} {model}" lower-cased
  bool moe = false;
  std::optional<double> billions;
  std::optional<Quantisation> quantisation;
};

ModelFacts model_facts(const Recipe& recipe) {
  const std::string text = fmt::format("{} {}", recipe.name, recipe.model);
  ModelFacts facts;
  facts.lowered = util::to_lower_full(text);
  // The tokens come from the text in its original case, while the substring searches use the
  // lowered copy.
  const std::vector<std::string> tokens = split_tokens(text);
  // Either sign is enough. The first is a plain substring test, so "moe" inside a longer word
  // counts too.
  facts.moe = facts.lowered.find("moe") != std::string::npos || has_active_params(tokens);
  facts.billions = parameter_billions(tokens);
  facts.quantisation = quantisation_of(facts.lowered);
  return facts;
}

AxisRating rated(std::string_view label, double score, std::string text) {
  return AxisRating{.known = true, .score = score, .text = std::move(text), .label = label};
}

// The score of 0 is only a filler; readers must check `known` before using it.
AxisRating unknown(std::string_view label, std::string_view text = "unknown") {
  return AxisRating{.known = false, .score = 0, .text = std::string(text), .label = label};
}

std::string_view moe_suffix(const ModelFacts& facts) {
  return facts.moe ? " MoE" : "";
}

// The scale is logarithmic, so each doubling of the size adds the same amount, about 0.11. A 7B
// model rates about 0.46.
AxisRating intelligence(const ModelFacts& facts) {
  constexpr std::string_view kLabel = "INTELLIGENCE";
  if (!facts.billions) return unknown(kLabel);
  // A 1B model rates 0.15 and a 200B one 1; 0B gives minus infinity, clamped to 0.
  const double score = std::clamp(0.15 + 0.85 * std::log(*facts.billions) / kLn200, 0.0, 1.0);
  return rated(kLabel, score,
               fmt::format("{}B{}", util::shortest_positional(*facts.billions), moe_suffix(facts)));
}

AxisRating speed(const ModelFacts& facts) {
  constexpr std::string_view kLabel = "SPEED";
  if (!facts.quantisation) return unknown(kLabel);
  const double bits = facts.quantisation->bits;
  // Fewer bits rate faster: 4 bits give 0.75, or 0.95 for a mixture of experts, which runs only
  // part of its weights per token. At 16 bits the formula reaches 0 and the lower limit lifts it
  // to 0.1.
  const double score = std::clamp(1 - 0.0625 * bits + (facts.moe ? 0.2 : 0.0), 0.1, 0.95);
  return rated(kLabel, score,
               fmt::format("{}{} \u00b7 ~{} bits", facts.quantisation->label, moe_suffix(facts),
                           util::shortest_positional(bits)));
}

AxisRating speculation(const Recipe& recipe, const ModelFacts& facts) {
  constexpr std::string_view kLabel = "SPECULATION";
  std::string searched = facts.lowered;
  if (const std::string* config = engine::recipe::text_arg(recipe, "speculative-config")) {
    // The space keeps a method word from forming across the join of the two texts.
    searched += ' ';
    searched += util::to_lower_full(*config);
  }
  struct Method {
    std::string_view word;
    double score;
    std::string_view text;
  };
  constexpr std::array kMethods{Method{"skarvel", 1.0, "Skarvel"},
                                Method{"dflash", 2.0 / 3.0, "DFlash"},
                                Method{"mtp", 1.0 / 3.0, "MTP"}};
  // The first match wins and the table runs from the highest score down, so a recipe mentioning
  // both "dflash" and "mtp" is rated as DFlash.
  for (const Method& method : kMethods) {
    if (searched.find(method.word) != std::string::npos) {
      return rated(kLabel, method.score, std::string(method.text));
    }
  }
  return unknown(kLabel, "");
}

AxisRating memory(const ModelFacts& facts, std::optional<double> memory_gib) {
  constexpr std::string_view kLabel = "MEMORY";
  if (!memory_gib || !facts.billions || !facts.quantisation) return unknown(kLabel);
  // Billions of parameters times bits, divided by 8 bits per byte, gives gigabytes: 70B at 4 bits
  // is 35.
  const double weights_gb = *facts.billions * facts.quantisation->bits * 0.125;
  // The score is the share of memory left beside the weights: 35 of 64 gives about 0.45, and
  // weights larger than the memory give 0.
  const double score = std::clamp(1 - weights_gb / *memory_gib, 0.0, 1.0);
  return rated(kLabel, score,
               fmt::format("{} GB / {} GB RAM", fixed_point_text(weights_gb, 1),
                           fixed_point_text(*memory_gib, 0)));
}

// The limits are tested from the top and each includes its own value, so 5 bits is "High" and 4 is
// "Reduced".
std::string_view precision_word(double bits) {
  if (bits >= 8) return "Native";
  if (bits >= 6.5) return "Very high";
  if (bits >= 5) return "High";
  return "Reduced";
}

AxisRating accuracy(const ModelFacts& facts) {
  constexpr std::string_view kLabel = "ACCURACY";
  if (!facts.quantisation) return unknown(kLabel);
  const double bits = facts.quantisation->bits;
  // This runs against the speed rating: 4 bits score 0.5 here, and 8 or more reach the full 1.
  return rated(kLabel, std::clamp(bits * 0.125, 0.0, 1.0),
               fmt::format("{} \u00b7 {}", precision_word(bits), facts.quantisation->label));
}

}  // namespace

ModelProfile build_profile(const Recipe& recipe, std::optional<double> memory_gib) {
  const ModelFacts facts = model_facts(recipe);
  // The ratings are filled by position, so this order must agree with the axis order used to look
  // them up.
  return ModelProfile{{intelligence(facts), speed(facts), speculation(recipe, facts),
                       memory(facts, memory_gib), accuracy(facts)}};
}

std::vector<ModelProfile> build_profiles(const std::vector<Recipe>& recipes,
                                         std::optional<double> memory_gib) {
  std::vector<ModelProfile> profiles;
  profiles.reserve(recipes.size());
  // Profiles keep the order of the recipes, and the list drawing relies on equal indexes.
  for (const Recipe& recipe : recipes) profiles.push_back(build_profile(recipe, memory_gib));
  return profiles;
}

}  // namespace tesmari::cli::pick
