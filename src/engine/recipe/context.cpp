/*
 * Works out a recipe's context size from its arguments, its environment or a JSON configuration
 * file. context_length asks one shared list of argument names first and turns to the file or the
 * environment only when that gives nothing. context_per_slot instead picks the argument names by
 * back-end kind, so the two can differ for the same recipe. The file is read anew on each lookup
 * that gets that far; nothing is cached.
 */
#include "engine/recipe/context.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/env_integer.hpp"
#include "engine/recipe/model_path.hpp"
#include "platform/file_system.hpp"
#include "util/decimal.hpp"
#include "util/json_read.hpp"
#include "util/path_text.hpp"
#include "util/text_file.hpp"

namespace tesmari::engine::recipe {
namespace {

using nlohmann::json;

std::optional<std::int64_t> positive(std::optional<std::int64_t> value) {
  if (value && *value > 0) return value;
  return std::nullopt;
}

std::optional<std::int64_t> context_in_config_object(const json& config) {
  // The order of this list decides, not the order in the file. A member that is zero or negative
  // does not end the search: with "max_context" 0 and "context" 4096 the result is 4096.
  for (std::string_view key :
       {"max_context", "context", "context_length", "max-context", "max_tokens"}) {
    if (const json* member = util::find_member(config, key)) {
      if (const auto value = positive(util::json_i64(*member))) return value;
    }
  }
  return std::nullopt;
}

bool is_context_flag(const json& element) {
  constexpr std::array<std::string_view, 4> kFlags{"--context", "--ctx-size", "--max-context",
                                                   "--context-length"};
  if (!element.is_string()) return false;
  const auto& text = element.get_ref<const std::string&>();
  // The whole text must match, so a joined "--ctx-size=4096" is not taken for a flag.
  return std::ranges::find(kFlags, text) != kFlags.end();
}

std::optional<std::int64_t> context_flag_value(const json& value) {
  if (value.is_string()) {
    return positive(util::parse_signed_decimal(value.get_ref<const std::string&>()));
  }
  return positive(util::json_i64(value));
}

std::optional<std::int64_t> context_in_config_args(const json& config) {
  const json* args = util::find_member(config, "args");
  if (args == nullptr || !args->is_array()) return std::nullopt;
  // Stopping one short of the end keeps the value access in range: a flag that is the last element
  // has no value and is ignored.
  for (std::size_t at = 0; at + 1 < args->size(); ++at) {
    if (!is_context_flag((*args)[at])) continue;
    // A flag's value is never tested as a flag itself: in ["--context", "--ctx-size", "4096"] the
    // second element is used up as a value, and nothing is found.
    ++at;  // the walk goes on after the flag's value
    if (const auto value = context_flag_value((*args)[at])) return value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> llama_cpp_context_per_slot(const Recipe& recipe) {
  const auto context = first_integer_arg(recipe, {"ctx-size", "c"});
  const auto slots = integer_arg(recipe, "parallel");
  // The test for a positive slot count must come before the remainder, which would otherwise
  // divide by zero. 8192 over 4 slots gives 2048; 8192 over 3 gives nothing rather than a rounded
  // figure.
  if (!context || !slots || *slots <= 0 || *context % *slots != 0) return std::nullopt;
  return *context / *slots;
}

std::optional<std::int64_t> context_argument(const Recipe& recipe) {
  return first_integer_arg(recipe, {"context", "max-model-len", "context-length", "ctx-size", "c",
                                    "max-kv-size", "max-seq-len-override", "max-context",
                                    "max-seq-len"});
}

}  // namespace

bool context_length_reads_file(const Recipe& recipe) {
  // Mirrors the order in context_length, where an argument wins before the file is looked at; a
  // change to one must be made in the other.
  return recipe.backend == BackendKind::Dunel && !context_argument(recipe);
}

std::optional<std::int64_t> context_length(const Recipe& recipe) {
  if (const auto value = context_argument(recipe)) return value;
  if (recipe.backend == BackendKind::Dunel) return context_from_json_config(recipe);
  if (recipe.backend == BackendKind::Ollama) return env_integer(recipe, "OLLAMA_CONTEXT_LENGTH");
  return std::nullopt;
}

std::optional<std::int64_t> context_per_slot(const Recipe& recipe) {
  switch (recipe.backend) {
    case BackendKind::Vllm:
    case BackendKind::VllmDocker:
      return integer_arg(recipe, "max-model-len");
    case BackendKind::LlamaCpp:
      return llama_cpp_context_per_slot(recipe);
    case BackendKind::SgLang:
      return integer_arg(recipe, "context-length");
    case BackendKind::MlxVlm:
      return integer_arg(recipe, "max-kv-size");
    case BackendKind::Velquarin:
      return integer_arg(recipe, "max-seq-len-override");
    case BackendKind::Ollama:
      return context_length(recipe);
    case BackendKind::Lms:
      return first_integer_arg(recipe, {"context-length", "ctx-size", "c", "max-model-len"});
    case BackendKind::Tavolune:
      return integer_arg(recipe, "max-context");
    case BackendKind::ExLlama:
      return first_integer_arg(
          recipe, {"max-seq-len", "max-context", "ctx-size", "context-length", "max-model-len"});
    case BackendKind::Dunel:
      // These names are fewer than those context_length accepts: a recipe with only "c" set gets
      // that value there, but goes on to the JSON file here.
      if (const auto value =
              first_integer_arg(recipe, {"context", "max-context", "context-length", "ctx-size"})) {
        return value;
      }
      return context_from_json_config(recipe);
    // Listed one by one instead of under a default, so that a compiler warning about unhandled
    // enumerators can point out a newly added kind.
    case BackendKind::OpenVino:
    case BackendKind::AceStep:
    case BackendKind::TrtLlm:
    case BackendKind::UnslothStudio:
    case BackendKind::Kelvorn:
      break;
  }
  return std::nullopt;
}

std::optional<std::int64_t> context_from_json_config(const Recipe& recipe) {
  const std::string* config_arg = text_arg(recipe, "config");
  if (config_arg == nullptr) return std::nullopt;
  const std::filesystem::path path = util::utf8_path(expand_tilde(*config_arg));
  std::error_code error;
  // The error code only keeps a failed lookup from throwing; its value is not needed, as a status
  // without a regular file ends here anyway. The check also keeps folders and pipes from being
  // opened.
  if (!std::filesystem::is_regular_file(platform::status(path, error))) return std::nullopt;
  const auto text = util::read_text_file(path);
  if (!text) return std::nullopt;
  const auto config = util::parse_json(*text);
  if (!config || !config->is_object()) return std::nullopt;
  // A top-level member wins over "args", even when both name a context.
  if (const auto value = context_in_config_object(*config)) return value;
  return context_in_config_args(*config);
}

}  // namespace tesmari::engine::recipe
