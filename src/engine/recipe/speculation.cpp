#include "engine/recipe/speculation.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "engine/recipe/arg_lookup.hpp"
#include "util/json_read.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::recipe {
namespace {

// The outcome of one stage: kNext when the stage does not apply (the next one is asked),
// otherwise the label, possibly none, that ends the search.
struct Stage {
  bool applies = false;
  std::optional<std::string> label;
};

const Stage kNext{};

Stage decided(std::optional<std::string> label) {
  return {true, std::move(label)};
}

std::string counted(std::string_view method, std::optional<std::int64_t> count) {
  if (count && *count > 0) return fmt::format("{} n={}", method, *count);
  return std::string(method);
}

// A text argument trimmed and lower-cased, unless it is absent, empty or "none".
std::optional<std::string> named_algorithm(const Recipe& recipe, std::string_view key) {
  const std::string* text = text_arg(recipe, key);
  if (text == nullptr) return std::nullopt;
  std::string name = util::to_lower_full(util::trim_white_space(*text));
  if (name.empty() || name == "none") return std::nullopt;
  return name;
}

Stage from_speculative_config(const Recipe& recipe) {
  const std::string* text = text_arg(recipe, "speculative-config");
  if (text == nullptr) return kNext;
  const auto config = util::parse_json(*text);
  if (!config) return kNext;
  const std::string* method = util::find_string_member(*config, "method");
  if (method == nullptr) return decided(std::nullopt);
  std::optional<std::int64_t> count;
  if (const auto* tokens = util::find_member(*config, "num_speculative_tokens")) {
    count = util::json_i64(*tokens);
  }
  return decided(counted(*method, count));
}

Stage from_speculative_algorithm(const Recipe& recipe) {
  const auto algorithm = named_algorithm(recipe, "speculative-algorithm");
  if (!algorithm) return kNext;
  return decided(counted(*algorithm, first_integer_arg(recipe, {"speculative-num-draft-tokens",
                                                                "speculative-num-steps"})));
}

Stage from_spec_type(const Recipe& recipe) {
  const std::string* text = text_arg(recipe, "spec-type");
  if (text == nullptr) return kNext;
  std::string_view type = util::trim_white_space(*text);
  while (type.starts_with("draft-")) type.remove_prefix(6);
  if (type.empty()) return decided(std::nullopt);
  return decided(counted(type, integer_arg(recipe, "spec-draft-n-max")));
}

Stage from_draft_model(const Recipe& recipe) {
  if (find_arg(recipe, "draft-model") == nullptr) return kNext;
  const std::string* kind_text = text_arg(recipe, "draft-kind");
  std::string_view kind = kind_text ? util::trim_white_space(*kind_text) : std::string_view();
  if (kind.empty()) kind = "draft";
  return decided(counted(kind, integer_arg(recipe, "draft-block-size")));
}

Stage from_ollama_draft(const Recipe& recipe) {
  if (recipe.backend != BackendKind::Ollama) return kNext;
  const auto count = first_integer_arg(recipe, {"draft-num-predict", "draft_num_predict"});
  if (!count || *count <= 0) return kNext;
  return decided(counted("mtp", count));
}

std::optional<std::string> from_spec(const Recipe& recipe) {
  const auto spec = named_algorithm(recipe, "spec");
  if (!spec) return std::nullopt;
  return counted(*spec, integer_arg(recipe, "draft-tokens"));
}

}  // namespace

std::optional<std::string> speculation_label(const Recipe& recipe) {
  for (const auto stage : {from_speculative_config, from_speculative_algorithm, from_spec_type,
                           from_draft_model, from_ollama_draft}) {
    if (Stage outcome = stage(recipe); outcome.applies) return std::move(outcome.label);
  }
  return from_spec(recipe);
}

}  // namespace tesmari::engine::recipe
