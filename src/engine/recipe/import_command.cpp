#include "engine/recipe/import_command.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "engine/recipe/command_recognisers.hpp"
#include "engine/recipe/flag_args.hpp"
#include "engine/recipe/hf_ref.hpp"

namespace tesmari::engine::recipe {
namespace {

using Words = std::span<const std::string>;

std::unexpected<EngineError> parse_error(std::string message) {
  return std::unexpected<EngineError>(EngineError::RecipeParse{std::move(message)});
}

std::unexpected<EngineError> no_backend_command() {
  return std::unexpected<EngineError>(EngineError::NoBackendCommand{});
}

// The flags of the words from `start` on.
ArgMap flags_from(Words words, std::size_t start) {
  ArgMap args;
  for (std::size_t at = start; at < words.size();) at = collect_flag_arg(words, at, args);
  return args;
}

void erase_args(ArgMap& args, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) args.erase(std::string(name));
}

// The argument `name` when it is a non-empty String.
std::optional<std::string> text_arg(const ArgMap& args, const std::string& name) {
  const auto found = args.find(name);
  if (found == args.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::expected<ImportedCommand, EngineError> import_vllm(Words words) {
  const auto serve = find_command_words(words, "vllm", {"serve"});
  if (!serve) return no_backend_command();
  const std::size_t model = *serve + 2;
  if (model >= words.size()) return parse_error("No model specified after 'vllm serve'");
  return ImportedCommand{words[model], std::nullopt, flags_from(words, model + 1)};
}

std::expected<ImportedCommand, EngineError> import_llama_cpp(Words words) {
  const auto program = std::ranges::find_if(
      words, [](const std::string& word) { return word.contains("llama-server"); });
  if (program == words.end()) return no_backend_command();
  std::optional<std::string> model;
  std::optional<std::string> hub_repo;
  std::optional<std::string> hub_file;
  ArgMap args;
  for (auto at = static_cast<std::size_t>(program - words.begin()) + 1; at < words.size();) {
    const std::string& word = words[at];
    const bool has_next = at + 1 < words.size();
    if (has_next && (word == "-m" || word == "--model")) {
      model = words[at + 1];
      at += 2;
    } else if (has_next && (word == "-hf" || word == "-hfr" || word == "--hf-repo")) {
      hub_repo = words[at + 1];
      at += 2;
    } else if (has_next && word == "--hf-file") {
      hub_file = words[at + 1];
      at += 2;
    } else {
      at = collect_flag_arg(words, at, args);
    }
  }
  if (!hub_repo) return ImportedCommand{model.value_or("unknown"), *program, std::move(args)};
  std::string reference = std::string(kHfShortPrefix) + *hub_repo;
  if (hub_file) reference += ":" + *hub_file;
  if (!args.contains("mmproj") && !args.contains("no-mmproj")) args.insert({"no-mmproj", true});
  return ImportedCommand{std::move(reference), std::nullopt, std::move(args)};
}

std::expected<ImportedCommand, EngineError> import_trtllm(Words words) {
  const auto program = std::ranges::find(words, std::string_view("trtllm-serve"));
  if (program == words.end()) return no_backend_command();
  const auto model = static_cast<std::size_t>(program - words.begin()) + 1;
  if (model >= words.size() || words[model].starts_with("-")) {
    return parse_error("No model specified after 'trtllm-serve'");
  }
  // The daemon chooses where the server listens.
  ArgMap args;
  for (std::size_t at = model + 1; at < words.size();) {
    at =
        words[at] == "--host" || words[at] == "--port" ? at + 2 : collect_flag_arg(words, at, args);
  }
  return ImportedCommand{words[model], std::nullopt, std::move(args)};
}

// sglang and velquarin: "PROGRAM serve --model-path M" (or "--model M").
std::expected<ImportedCommand, EngineError> import_model_path_server(Words words,
                                                                     std::string_view program) {
  const auto serve = find_command_words(words, program, {"serve"});
  if (!serve) return parse_error(fmt::format("No '{} serve' command found", program));
  ArgMap args = flags_from(words, *serve + 2);
  const std::string name = args.contains("model-path") ? "model-path" : "model";
  auto model = text_arg(args, name);
  if (!model)
    return parse_error(fmt::format("No --model-path specified after '{} serve'", program));
  erase_args(args, {"model-path", "model"});
  return ImportedCommand{std::move(*model), std::nullopt, std::move(args)};
}

std::expected<ImportedCommand, EngineError> import_mlx_vlm(Words words) {
  const auto program = std::ranges::find_if(
      words, [](const std::string& word) { return last_path_component(word) == "mlx_vlm.server"; });
  if (program == words.end()) return no_backend_command();
  ArgMap args = flags_from(words, static_cast<std::size_t>(program - words.begin()) + 1);
  auto model = text_arg(args, "model");
  if (!model) return parse_error("No --model specified for mlx_vlm.server");
  args.erase("model");
  return ImportedCommand{std::move(*model), std::nullopt, std::move(args)};
}

std::expected<ImportedCommand, EngineError> import_ollama(Words words) {
  const auto serve = find_command_words(words, "ollama", {"serve"});
  if (!serve) return no_backend_command();
  ArgMap args = flags_from(words, *serve + 2);
  std::string model = text_arg(args, "model").value_or("unknown");
  erase_args(args, {"model", "host", "port"});
  return ImportedCommand{std::move(model), std::nullopt, std::move(args)};
}

std::expected<ImportedCommand, EngineError> import_lms(Words words) {
  if (const auto load = find_command_words(words, "lms", {"load"})) {
    const std::size_t after = *load + 2;
    const bool named = after < words.size() && !words[after].starts_with("-");
    ArgMap args = flags_from(words, named ? after + 1 : after);
    erase_args(args, {"yes", "host", "port", "bind"});
    return ImportedCommand{named ? words[after] : "unknown", std::nullopt, std::move(args)};
  }
  if (const auto start = find_command_words(words, "lms", {"server", "start"})) {
    ArgMap args = flags_from(words, *start + 3);
    erase_args(args, {"host", "port", "bind"});
    return ImportedCommand{"unknown", std::nullopt, std::move(args)};
  }
  return no_backend_command();
}

}  // namespace

std::expected<ImportedCommand, EngineError> import_command(Words words, BackendKind kind) {
  switch (kind) {
    case BackendKind::Vllm:
    case BackendKind::VllmDocker:
      return import_vllm(words);
    case BackendKind::LlamaCpp:
      return import_llama_cpp(words);
    case BackendKind::TrtLlm:
      return import_trtllm(words);
    case BackendKind::SgLang:
      return import_model_path_server(words, "sglang");
    case BackendKind::Velquarin:
      return import_model_path_server(words, "vq");
    case BackendKind::MlxVlm:
      return import_mlx_vlm(words);
    case BackendKind::Ollama:
      return import_ollama(words);
    case BackendKind::Lms:
      return import_lms(words);
    case BackendKind::OpenVino:
      return parse_error("OpenVINO recipes cannot be imported from .sh files");
    case BackendKind::AceStep:
      return parse_error("ACE-Step recipes cannot be imported from .sh files");
    case BackendKind::UnslothStudio:
      return parse_error("Unsloth Studio recipes cannot be imported from .sh files");
    case BackendKind::Tavolune:
      return parse_error("Tavolune recipes cannot be imported from .sh files");
    case BackendKind::ExLlama:
      return parse_error("ExLlama recipes cannot be imported from .sh files");
    case BackendKind::Kelvorn:
      return parse_error("Kelvorn recipes cannot be imported from .sh files");
    case BackendKind::Dunel:
      return parse_error("Dunel recipes cannot be imported from .sh files");
  }
  return no_backend_command();
}

}  // namespace tesmari::engine::recipe
