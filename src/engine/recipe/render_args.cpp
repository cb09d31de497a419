/*
 * Turns a recipe into the argument list of its back-end: the kind's own arguments first, then the
 * entries that are neither skipped nor dropped. Skipping, the output-limit check and the boolean
 * words go by the key as the recipe writes it; only the flag text uses the renamed key. The
 * value's type then decides the form: a flag alone, or a flag and its value as two separate words.
 */
#include "engine/recipe/render_args.hpp"

#include <optional>
#include <string_view>
#include <variant>

#include "engine/recipe/backend_args.hpp"
#include "engine/recipe/model_path.hpp"
#include "engine/recipe/toml_value_text.hpp"
#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {
namespace {

struct Rename {
  BackendKind kind;
  std::string_view from;
  std::string_view to;
};

// Looked up once per key, so a result is not renamed again: the two template names can map in
// opposite directions for SgLang and LlamaCpp without going round in a circle.
constexpr Rename kRenames[] = {
    {BackendKind::Vllm, "chat-template-kwargs", "default-chat-template-kwargs"},
    {BackendKind::VllmDocker, "chat-template-kwargs", "default-chat-template-kwargs"},
    {BackendKind::SgLang, "chat-template-kwargs", "default-chat-template-kwargs"},
    {BackendKind::LlamaCpp, "default-chat-template-kwargs", "chat-template-kwargs"},
    {BackendKind::SgLang, "cuda-graph-bs", "cuda-graph-bs-decode"},
    {BackendKind::SgLang, "cuda-graph-max-bs", "cuda-graph-max-bs-decode"},
    {BackendKind::Dunel, "ctx-size", "context"},
    {BackendKind::Dunel, "context-length", "context"},
    {BackendKind::Dunel, "max-context", "context"},
};

// The returned view points into the table or at `key` itself, so it must not outlive the key.
std::string_view flag_name(BackendKind kind, std::string_view key) {
  for (const Rename& rename : kRenames) {
    if (rename.kind == kind && rename.from == key) return rename.to;
  }
  return key;
}

// Keys of this form carry the daemon's multimodal pruning setting.
bool is_prune_key(std::string_view key) {
  return key.starts_with("prune-") || key.starts_with("prune_");
}

bool is_skipped(BackendKind kind, std::string_view key) {
  return is_prune_key(key) || (kind == BackendKind::UnslothStudio && key == "served-model-name");
}

// mlx-vlm refuses an output limit that does not fit in its KV cache.
bool drops_max_tokens(const Recipe& recipe, std::string_view key, std::int64_t value) {
  // With a max-kv-size of 4096, a max-tokens of 4096 is dropped and 4095 is kept. A missing or
  // non-integer max-kv-size drops nothing.
  if (recipe.backend != BackendKind::MlxVlm || key != "max-tokens") return false;
  const auto kv_size = recipe.args.find("max-kv-size");
  return kv_size != recipe.args.end() && std::holds_alternative<std::int64_t>(kv_size->second) &&
         value >= std::get<std::int64_t>(kv_size->second);
}

// The value words of a boolean flag; nothing for a flag that stands alone.
std::optional<std::string_view> bool_word(BackendKind kind, std::string_view key, bool value) {
  if (kind == BackendKind::LlamaCpp && key == "flash-attn") return value ? "on" : "off";
  if (kind == BackendKind::ExLlama) return value ? "True" : "False";
  return std::nullopt;
}

void append_flag(std::vector<std::string>& args, const Recipe& recipe, const std::string& key,
                 const TomlValue& value) {
  std::string flag = "--" + std::string(flag_name(recipe.backend, key));
  std::visit(util::Overloaded{
                 [&](bool on) {
                   // Settled before the flag is pushed, since a false without a word leaves out
                   // the whole entry: flash-attn = false gives "--flash-attn" "off" for LlamaCpp
                   // and nothing for Vllm.
                   const auto word = bool_word(recipe.backend, key, on);
                   if (!on && !word) return;
                   // Only one of these lambdas runs for a value, so `flag` is moved from at most
                   // once.
                   args.push_back(std::move(flag));
                   if (word) args.emplace_back(*word);
                 },
                 [&](std::int64_t number) {
                   // Tested before anything is pushed, so that no flag is left behind without its
                   // value.
                   if (drops_max_tokens(recipe, key, number)) return;
                   args.push_back(std::move(flag));
                   args.push_back(fmt_toml_value(value));
                 },
                 [&](double) {
                   args.push_back(std::move(flag));
                   args.push_back(fmt_toml_value(value));
                 },
                 [&](const std::string& text) {
                   args.push_back(std::move(flag));
                   args.push_back(expand_tilde(text));
                 },
             },
             value);
}

}  // namespace

std::vector<std::string> render_args(const Recipe& recipe) {
  std::vector<std::string> args = backend_args(recipe);
  if (!kind_info(recipe.backend).renders_args) return args;
  for (const auto& [key, value] : recipe.args) {
    if (!is_skipped(recipe.backend, key)) append_flag(args, recipe, key, value);
  }
  return args;
}

}  // namespace tesmari::engine::recipe
