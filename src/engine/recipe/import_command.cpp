#include "engine/recipe/import_command.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "engine/recipe/command_recognisers.hpp"
#include "engine/recipe/flag_args.hpp"
#include "engine/recipe/hf_ref.hpp"
#include "engine/recipe/llama_server_flags.hpp"

namespace tesmari::engine::recipe {
namespace {

using Words = std::span<const std::string>;

std::unexpected<EngineError> parse_error(std::string message) {
  return std::unexpected<EngineError>(EngineError::RecipeParse{std::move(message)});
}

std::unexpected<EngineError> no_backend_command() {
  return std::unexpected<EngineError>(EngineError::NoBackendCommand{});
}

// The flags of the words from `start` on, and the words that are none.
ImportedCommand flags_from(Words words, std::size_t start) {
  ImportedCommand command;
  for (std::size_t at = start; at < words.size();) {
    at = collect_flag_arg(words, at, command.args, command.not_carried);
  }
  return command;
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
  constexpr std::string_view kNoModel = "No model specified after 'vllm serve'";
  const std::size_t after = *serve + 2;
  if (after >= words.size()) return parse_error(std::string(kNoModel));
  if (!words[after].starts_with('-')) {
    ImportedCommand command = flags_from(words, after + 1);
    command.model = words[after];
    return command;
  }
  ImportedCommand command = flags_from(words, after);
  auto model = text_arg(command.args, "model");
  if (!model) {
    if (!command.args.contains("config")) return parse_error(std::string(kNoModel));
    return parse_error(fmt::format(
        "{} (its --config file may name one; give the model on the command line)", kNoModel));
  }
  command.args.erase("model");
  command.model = std::move(*model);
  return command;
}

// The flags by which a llama-server command chooses its multimodal projector itself.
bool chooses_projector(const ArgMap& args) {
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{"mmproj", "mmproj-url", "mmproj-auto", "no-mmproj",
                                              "no-mmproj-auto"},
      [&](std::string_view name) { return args.contains(name); });
}

std::expected<ImportedCommand, EngineError> import_llama_cpp(Words words) {
  const auto program = std::ranges::find_if(
      words, [](const std::string& word) { return word.contains("llama-server"); });
  if (program == words.end()) return no_backend_command();
  std::optional<std::string> model;
  std::optional<std::string> hub_repo;
  std::optional<std::string> hub_file;
  ImportedCommand command;
  for (auto at = static_cast<std::size_t>(program - words.begin()) + 1; at < words.size();) {
    const std::string& word = words[at];
    const bool has_next = at + 1 < words.size();
    if (has_next && (word == "-m" || word == "--model")) {
      model = words[at + 1];
      at += 2;
    } else if (has_next && (word == "-hf" || word == "-hfr" || word == "--hf-repo")) {
      hub_repo = words[at + 1];
      at += 2;
    } else if (has_next && (word == "-hff" || word == "--hf-file")) {
      hub_file = words[at + 1];
      at += 2;
    } else if (const auto long_flag = llama_server_long_flag(word)) {
      at = read_flag(words, at, std::string(*long_flag), command.args);
    } else {
      at = collect_flag_arg(words, at, command.args, command.not_carried);
    }
  }
  if (!hub_repo) {
    command.model = model.value_or("unknown");
    command.binary = *program;
    return command;
  }
  command.model = std::string(kHfShortPrefix) + *hub_repo;
  if (hub_file) command.model += ":" + *hub_file;
  if (!chooses_projector(command.args)) command.args.insert({"no-mmproj", true});
  return command;
}

std::expected<ImportedCommand, EngineError> import_trtllm(Words words) {
  const auto program = std::ranges::find(words, std::string_view("trtllm-serve"));
  if (program == words.end()) return no_backend_command();
  auto model = static_cast<std::size_t>(program - words.begin()) + 1;
  if (model < words.size() && words[model] == "serve") ++model;  // its sub-command
  if (model >= words.size() || words[model].starts_with("-")) {
    return parse_error("No model specified after 'trtllm-serve'");
  }
  // The daemon chooses where the server listens.
  ImportedCommand command;
  command.model = words[model];
  for (std::size_t at = model + 1; at < words.size();) {
    at = words[at] == "--host" || words[at] == "--port"
             ? at + 2
             : collect_flag_arg(words, at, command.args, command.not_carried);
  }
  return command;
}

// sglang and velquarin: "PROGRAM serve --model-path M" (or "--model M").
std::expected<ImportedCommand, EngineError> import_model_path_server(Words words,
                                                                     std::string_view program) {
  const auto serve = find_command_words(words, program, {"serve"});
  if (!serve) return parse_error(fmt::format("No '{} serve' command found", program));
  ImportedCommand command = flags_from(words, *serve + 2);
  const std::string name = command.args.contains("model-path") ? "model-path" : "model";
  auto model = text_arg(command.args, name);
  if (!model)
    return parse_error(fmt::format("No --model-path specified after '{} serve'", program));
  erase_args(command.args, {"model-path", "model"});
  command.model = std::move(*model);
  return command;
}

std::expected<ImportedCommand, EngineError> import_mlx_vlm(Words words) {
  const auto program = std::ranges::find_if(
      words, [](const std::string& word) { return last_path_component(word) == "mlx_vlm.server"; });
  if (program == words.end()) return no_backend_command();
  ImportedCommand command =
      flags_from(words, static_cast<std::size_t>(program - words.begin()) + 1);
  auto model = text_arg(command.args, "model");
  if (!model) return parse_error("No --model specified for mlx_vlm.server");
  command.args.erase("model");
  command.model = std::move(*model);
  return command;
}

std::expected<ImportedCommand, EngineError> import_ollama(Words words) {
  const auto serve = find_command_words(words, "ollama", {"serve"});
  if (!serve) return no_backend_command();
  ImportedCommand command = flags_from(words, *serve + 2);
  command.model = text_arg(command.args, "model").value_or("unknown");
  erase_args(command.args, {"model", "host", "port"});
  return command;
}

std::expected<ImportedCommand, EngineError> import_lms(Words words) {
  if (const auto load = find_command_words(words, "lms", {"load"})) {
    const std::size_t after = *load + 2;
    const bool named = after < words.size() && !words[after].starts_with("-");
    ImportedCommand command = flags_from(words, named ? after + 1 : after);
    erase_args(command.args, {"yes", "host", "port", "bind"});
    std::erase(command.not_carried, "-y");  // the short form of "--yes", dropped as it is
    command.model = named ? words[after] : "unknown";
    return command;
  }
  if (const auto start = find_command_words(words, "lms", {"server", "start"})) {
    ImportedCommand command = flags_from(words, *start + 3);
    erase_args(command.args, {"host", "port", "bind"});
    command.model = "unknown";
    return command;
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
