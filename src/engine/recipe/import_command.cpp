/*
 * Turns the words of one launch command into a model, typed arguments and a list of words not
 * carried over. import_command picks a reader by back-end kind; the reader finds its program,
 * ignores the words before it, passes the flags after it to the collector in flag_args and works
 * out the model from a flag or a position. A missing program is an error in each reader. A missing
 * model is one too, except for llama.cpp, Ollama and LMS, which use "unknown" instead.
 */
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
  // collect_flag_arg returns a later position each time, so the loop ends. A `start` past the last
  // word gives a command without arguments.
  for (std::size_t at = start; at < words.size();) {
    at = collect_flag_arg(words, at, command.args, command.not_carried);
  }
  return command;
}

// Used after collection, so that a flag's value goes with it: in "--port 8000" the 8000 is
// consumed by the flag and does not end up in `not_carried`.
void erase_args(ArgMap& args, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) args.erase(std::string(name));
}

// The argument `name` when it is a non-empty String.
std::optional<std::string> text_arg(const ArgMap& args, const std::string& name) {
  const auto found = args.find(name);
  if (found == args.end()) return std::nullopt;
  // Values are already typed at this point: "--model 7" holds an Integer and a bare "--model" a
  // Bool, so both give nothing.
  const auto* text = std::get_if<std::string>(&found->second);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

std::expected<ImportedCommand, EngineError> import_vllm(Words words) {
  const auto serve = find_command_words(words, "vllm", {"serve"});
  if (!serve) return no_backend_command();
  constexpr std::string_view kNoModel = "No model specified after 'vllm serve'";
  // Steps over the two words "vllm" and "serve".
  const std::size_t after = *serve + 2;
  if (after >= words.size()) return parse_error(std::string(kNoModel));
  // A first word without a dash is the model. Otherwise the model must come from --model, which
  // may stand anywhere among the flags.
  if (!words[after].starts_with('-')) {
    ImportedCommand command = flags_from(words, after + 1);
    command.model = words[after];
    return command;
  }
  ImportedCommand command = flags_from(words, after);
  auto model = text_arg(command.args, "model");
  if (!model) {
    // The config file is not opened here, so a model named only there cannot be found and the
    // message asks for it on the command line.
    if (!command.args.contains("config")) return parse_error(std::string(kNoModel));
    return parse_error(fmt::format(
        "{} (its --config file may name one; give the model on the command line)", kNoModel));
  }
  command.args.erase("model");
  command.model = std::move(*model);
  return command;
}

// Whether a llama-server command says anything about its multimodal projector itself
// ("--mmproj", "--mmproj-url", "--no-mmproj", "--mmproj-offload", ...).
bool chooses_projector(const ArgMap& args) {
  return std::ranges::any_of(args, [](const auto& arg) { return arg.first.contains("mmproj"); });
}

// The value of a model flag (any of `forms`) at `at`: written after its "=", else the next
// word whatever it is; nothing when `at` is no such flag or the flag has no value.
std::optional<std::string> model_flag(Words words, std::size_t& at,
                                      std::initializer_list<std::string_view> forms) {
  const std::string_view word = words[at];
  const std::size_t equals = word.find('=');
  const std::string_view head = word.substr(0, equals);
  if (std::ranges::find(forms, head) == forms.end()) return std::nullopt;
  if (equals != std::string_view::npos) {
    ++at;
    return std::string(word.substr(equals + 1));
  }
  // A model flag that is the last word is not consumed: `at` stays put and the caller's later
  // branches get the word.
  if (at + 1 >= words.size()) return std::nullopt;
  at += 2;
  // `at` is already past the value: a flag at 3 leaves it at 5, and the value is word 4.
  return words[at - 1];
}

std::expected<ImportedCommand, EngineError> import_llama_cpp(Words words) {
  // The first word that contains the name counts, so a full path or "llama-server.exe" is found
  // too.
  const auto program = std::ranges::find_if(
      words, [](const std::string& word) { return word.contains("llama-server"); });
  if (program == words.end()) return no_backend_command();
  std::optional<std::string> model;
  std::optional<std::string> hub_repo;
  std::optional<std::string> hub_file;
  ImportedCommand command;
  for (auto at = static_cast<std::size_t>(program - words.begin()) + 1; at < words.size();) {
    const std::string& word = words[at];
    // model_flag moves `at` only when it returns a value, so a failed try leaves the position
    // unchanged for the next branch. A repeated flag overwrites the earlier value.
    if (auto value = model_flag(words, at, {"-m", "--model"})) {
      model = std::move(value);
    } else if (auto repo = model_flag(words, at, {"-hf", "-hfr", "--hf-repo"})) {
      hub_repo = std::move(repo);
    } else if (auto file = model_flag(words, at, {"-hff", "--hf-file"})) {
      hub_file = std::move(file);
    } else if (const auto long_flag =
                   llama_server_long_flag(std::string_view(word).substr(0, word.find('=')))) {
      // collect_flag_arg accepts only "--" words, so without this step a short flag would land in
      // `not_carried`. Storing it under its long name lets both spellings share one entry, where
      // the later value wins.
      at = read_flag(words, at, std::string(*long_flag), command.args);
    } else {
      at = collect_flag_arg(words, at, command.args, command.not_carried);
    }
  }
  // A hub repository takes precedence: when one is given, a path from "-m" is not used.
  if (!hub_repo) {
    command.model = model.value_or("unknown");
    // Only this branch records the program word; the hub branch leaves `binary` at its initial
    // value.
    command.binary = *program;
    return command;
  }
  command.model = std::string(kHfShortPrefix) + *hub_repo;
  // "org/repo" with the file "m.gguf" becomes "hf.co/org/repo:m.gguf", which parse_hf_ref splits
  // again. Without a separate file, a tag already written in the repository text is kept.
  if (hub_file) command.model += ":" + *hub_file;
  if (!chooses_projector(command.args)) {
    command.args.insert({"no-mmproj", true});
    // Records that the argument was added here and did not come from the command.
    command.projector_turned_off = true;
  }
  return command;
}

std::expected<ImportedCommand, EngineError> import_trtllm(Words words) {
  // The whole word must match, unlike in the search for llama-server.
  const auto program = std::ranges::find(words, std::string_view("trtllm-serve"));
  if (program == words.end()) return no_backend_command();
  auto model = static_cast<std::size_t>(program - words.begin()) + 1;
  // Accepts both "trtllm-serve M" and "trtllm-serve serve M".
  if (model < words.size() && words[model] == "serve") ++model;  // its sub-command
  if (model >= words.size() || words[model].starts_with("-")) {
    return parse_error("No model specified after 'trtllm-serve'");
  }
  // The daemon chooses where the server listens.
  ImportedCommand command;
  command.model = words[model];
  for (std::size_t at = model + 1; at < words.size();) {
    const FlagWord flag = split_flag_word(words[at]);
    // split_flag_word also strips a single dash, so "-port" would give the name "port" as well;
    // the prefix test keeps such words out of this branch.
    if (words[at].starts_with("--") && (flag.name == "host" || flag.name == "port")) {
      // "--port=8000" is one word and "--port 8000" two. Moving by two may pass the end when the
      // value is missing, which the loop condition handles.
      at += flag.value ? 1 : 2;
    } else {
      at = collect_flag_arg(words, at, command.args, command.not_carried);
    }
  }
  return command;
}

// sglang and velquarin: "PROGRAM serve --model-path M" (or "--model M").
std::expected<ImportedCommand, EngineError> import_model_path_server(Words words,
                                                                     std::string_view program) {
  const auto serve = find_command_words(words, program, {"serve"});
  if (!serve) return parse_error(fmt::format("No '{} serve' command found", program));
  ImportedCommand command = flags_from(words, *serve + 2);
  // Presence alone decides: a bare "--model-path" is chosen over a "--model" with a value and then
  // leads to the error below.
  const std::string name = command.args.contains("model-path") ? "model-path" : "model";
  auto model = text_arg(command.args, name);
  if (!model)
    return parse_error(fmt::format("No --model-path specified after '{} serve'", program));
  // Both spellings are erased, so the one that was not chosen does not stay behind as an argument.
  erase_args(command.args, {"model-path", "model"});
  command.model = std::move(*model);
  return command;
}

std::expected<ImportedCommand, EngineError> import_mlx_vlm(Words words) {
  // Only the last path component is compared, so the program is also found when written with its
  // folder.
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
  // text_arg returned a copy of the model, so its argument can be erased now.
  erase_args(command.args, {"model", "host", "port"});
  return command;
}

std::expected<ImportedCommand, EngineError> import_lms(Words words) {
  // Looked for before "server start", so when both are present the load, which can name a model,
  // is the one read.
  if (const auto load = find_command_words(words, "lms", {"load"})) {
    const std::size_t after = *load + 2;
    const bool named = after < words.size() && !words[after].starts_with("-");
    // In "lms load M --x 1" the flags start after M; in "lms load --x 1" they start right after
    // "load" and the model is "unknown".
    ImportedCommand command = flags_from(words, named ? after + 1 : after);
    erase_args(command.args, {"yes", "host", "port", "bind"});
    std::erase(command.not_carried, "-y");  // the short form of "--yes", dropped as it is
    command.model = named ? words[after] : "unknown";
    return command;
  }
  if (const auto start = find_command_words(words, "lms", {"server", "start"})) {
    // Steps over the three words "lms", "server" and "start".
    ImportedCommand command = flags_from(words, *start + 3);
    erase_args(command.args, {"host", "port", "bind"});
    command.model = "unknown";
    return command;
  }
  return no_backend_command();
}

}  // namespace

std::expected<ImportedCommand, EngineError> import_command(Words words, BackendKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new kind. The return after the switch covers values that match no case.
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
      // The program word looked for is "vq", not the name of the kind; it also appears in the
      // error messages.
      return import_model_path_server(words, "vq");
    case BackendKind::MlxVlm:
      return import_mlx_vlm(words);
    case BackendKind::Ollama:
      return import_ollama(words);
    case BackendKind::Lms:
      return import_lms(words);
    // From here on the kinds have no reader, so `words` is not looked at and the message names the
    // kind.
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
