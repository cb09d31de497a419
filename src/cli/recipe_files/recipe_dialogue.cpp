/*
 * Builds a recipe in memory from questions on the console, writing no file itself. The back-end is
 * asked first because its kind selects the wording of the model and runtime questions, decides
 * whether a blank runtime is acceptable, and picks the settings that follow. Each step either
 * fills in the recipe or returns an error line, and the first error ends the dialogue and discards
 * what was gathered.
 */
#include "cli/recipe_files/recipe_dialogue.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "cli/recipe_files/console_answer.hpp"
#include "cli/recipe_files/dialogue_answers.hpp"
#include "engine/recipe/backend_kind.hpp"

namespace tesmari::cli::recipe_files {
namespace {

using engine::recipe::ArgMap;
using engine::recipe::BackendKind;
using engine::recipe::Recipe;

// The model and runtime questions for one back-end kind. A new kind needs its row at the
// enumerator's position; if only the count grows, the array fills the missing row with empty
// prompts and still compiles.
struct KindPrompts {
  std::string_view model;
  std::string_view runtime;
};

// Indexed by BackendKind.
constexpr std::array<KindPrompts, engine::recipe::kBackendKindCount> kPrompts{{
    {"HuggingFace model ID (e.g. Qwen/Qwen3-Coder): ", "Runtime name (blank = default vllm): "},
    {"HuggingFace model ID (e.g. RedHatAI/diffusiongemma-26B-A4B-it-NVFP4): ",
     "Runtime name (blank = docker): "},
    {"Model path (e.g. ~/models/model.gguf): ", "Runtime name (blank = default llama-cpp): "},
    {"OpenVINO model directory (e.g. ~/models/qwen2.5-7b-npu-ov/): ",
     "Runtime name (blank = auto OpenVINO runtime): "},
    {"Display model ID (e.g. ace-step-1.5): ", "Runtime name (required, e.g. acestep-local): "},
    {"HuggingFace model ID (e.g. nvidia/Qwen3.5-27B-NVFP4): ", "Runtime name (blank = docker): "},
    {"Model path or HuggingFace GGUF repo: ", "Runtime name (blank = default unsloth-studio): "},
    {"Model path or HuggingFace ID (e.g. RadixArk/Qwen3.8-27B-NVFP4): ",
     "Runtime name (blank = default sglang): "},
    {"Model path or HuggingFace ID (e.g. mlx-community/Qwen3.8-27B-4bit): ",
     "Runtime name (blank = default mlx-vlm): "},
    {"Model path or HuggingFace ID (e.g. ~/models/Qwen3.6-35B-A3B): ",
     "Runtime name (blank = default velquarin): "},
    {"Ollama model tag (e.g. qwen3.8:27b-mlx-maxctx): ", "Runtime name (blank = default ollama): "},
    {"LM Studio model key (e.g. qwen/qwen3.6-27b): ", "Runtime name (blank = default lms): "},
    {"Model path (e.g. ~/models/model.oskrel): ", "Runtime name (blank = default tavolune): "},
    {"Model directory or path (e.g. ~/models/qwen3.8-27b-exl3): ",
     "Runtime name (blank = default exllama): "},
    {"Kelvorn served model ID (e.g. lumeth-1.5-q2_0): ",
     "Runtime name (blank = default kelvorn): "},
    {"Dunel served model ID (e.g. glm-5.3-flash): ", "Runtime name (blank = default dunel): "},
}};

// Each word offered here must also be in the table of kind_from_answer, since a word unknown there
// silently chooses vllm. Further spellings accepted there, such as "npu" or "tabby", are not
// listed.
constexpr std::string_view kBackendPrompt =
    "Backend (vllm/vllm-docker/llama-cpp/openvino/acestep/trtllm/sglang/unsloth-studio/"
    "mlx-vlm/vq/ollama/lms/tavolune/exllama/kelvorn/dunel) [vllm]: ";

using Asked = std::expected<void, std::string>;

// Asks for one whole number and stores it under `arg`. The fallback is stored explicitly too, so
// the argument is present after every successful call; "64k" with a fallback of 65536 stores
// 65536. The default shown in `prompt` is plain text and must be kept equal to `fallback` by hand.
Asked ask_integer(Console& console, ArgMap& args, std::string_view prompt, std::string_view arg,
                  std::int64_t fallback) {
  const auto answer = ask(console, prompt);
  if (!answer) return std::unexpected(answer.error());
  args.insert_or_assign(std::string(arg), integer_answer(*answer, fallback));
  return {};
}

// Shared by the plain and the container form of vllm, so a question added here appears in both.
Asked ask_vllm_options(Console& console, ArgMap& args) {
  if (auto asked = ask_integer(console, args, "Max model length [65536]: ", "max-model-len", 65536);
      !asked) {
    return asked;
  }
  const auto memory = ask(console, "GPU memory utilization [0.85]: ");
  if (!memory) return std::unexpected(memory.error());
  args.insert_or_assign("gpu-memory-utilization", number_answer(*memory, 0.85));
  const auto tools = ask(console, "Enable tool calling? (y/N): ");
  if (!tools) return std::unexpected(tools.error());
  // A "no" stores nothing rather than false, so the argument appears only when it is wanted. The
  // parser question depends on this answer and is skipped without it.
  if (is_yes(*tools)) {
    args.insert_or_assign("enable-auto-tool-choice", true);
    const auto parser = ask(console, "Tool call parser [hermes]: ");
    if (!parser) return std::unexpected(parser.error());
    args.insert_or_assign("tool-call-parser", parser->empty() ? std::string("hermes") : *parser);
  }
  const auto trust = ask(console, "Trust remote code? (y/N): ");
  if (!trust) return std::unexpected(trust.error());
  if (is_yes(*trust)) args.insert_or_assign("trust-remote-code", true);
  return {};
}

// The image answer of a container kind; blank leaves the kind's default image in force.
Asked ask_image(Console& console, Recipe& recipe) {
  // The default image is looked up by kind, so `recipe.backend` must be set before this is called.
  const auto image = ask(
      console,
      fmt::format("Docker image [{}]: ", engine::recipe::kind_info(recipe.backend).default_image));
  if (!image) return std::unexpected(image.error());
  if (!image->empty()) recipe.image = *image;
  return {};
}

// Asks for the configuration path of a kind that has no usable default. `kind` serves only the
// error text; the path is stored as typed, without checking that the file exists.
Asked ask_config(Console& console, ArgMap& args, std::string_view kind, std::string_view prompt) {
  const auto config = ask(console, prompt);
  if (!config) return std::unexpected(config.error());
  // The end of the input also arrives here as an empty answer, and so stops with this error.
  if (config->empty()) {
    return std::unexpected(fmt::format("Error: config path is required for {} recipes\n", kind));
  }
  args.insert_or_assign("config", *config);
  return {};
}

// The questions and fixed arguments that follow the runtime for the recipe's kind.
Asked ask_kind_settings(Console& console, Recipe& recipe) {
  ArgMap& args = recipe.args;
  switch (recipe.backend) {
    case BackendKind::Vllm:
      return ask_vllm_options(console, args);
    // The image question comes first, then the same questions as for plain vllm. A failed one must
    // return at once, or the dialogue would go on asking after its error.
    case BackendKind::VllmDocker: {
      if (auto asked = ask_image(console, recipe); !asked) return asked;
      return ask_vllm_options(console, args);
    }
    case BackendKind::TrtLlm:
      return ask_image(console, recipe);
    case BackendKind::LlamaCpp: {
      if (auto asked = ask_integer(console, args, "Context size [65536]: ", "ctx-size", 65536);
          !asked) {
        return asked;
      }
      // Each integer question is checked before the next is asked; the last one needs no check,
      // because its result is the result of the whole step.
      if (auto asked = ask_integer(console, args, "GPU layers [99]: ", "n-gpu-layers", 99);
          !asked) {
        return asked;
      }
      return ask_integer(console, args, "Threads [8]: ", "threads", 8);
    }
    case BackendKind::Kelvorn:
      return ask_config(console, args, "kelvorn",
                        "Kelvorn JSON config path (e.g. ~/bin/Kelvorn/kelvorn-lumeth-q2_0.json): ");
    case BackendKind::Dunel:
      return ask_config(console, args, "dunel",
                        "Dunel JSON config path (e.g. ~/dunel/dunel-s-v2.json): ");
    // This kind and the next two ask nothing more: their arguments are fixed and go into the
    // recipe without being shown to the user.
    case BackendKind::AceStep:
      args.insert_or_assign("no-init", true);
      return {};
    case BackendKind::UnslothStudio:
      args.insert_or_assign("api-key-name", std::string("tesmari"));
      args.insert_or_assign("enable-tools", true);
      return {};
    case BackendKind::SgLang:
      args.insert_or_assign("trust-remote-code", true);
      return {};
    // Kinds without extra settings end here with their arguments untouched. A newly added kind
    // lands here too, without a compile error, until it gets its own case.
    default:
      return {};
  }
}

}  // namespace

std::expected<Recipe, std::string> ask_recipe(Console& console) {
  Recipe recipe;
  const auto backend = ask(console, kBackendPrompt);
  if (!backend) return std::unexpected(backend.error());
  recipe.backend = kind_from_answer(*backend);
  // The kind's numeric value is the row index, so the order of the enumerators and of the rows
  // must agree. The answer "npu", for instance, becomes OpenVino and selects the row that asks for
  // an OpenVINO model directory.
  const KindPrompts& prompts = kPrompts[static_cast<std::size_t>(recipe.backend)];

  auto model = ask(console, prompts.model);
  if (!model) return std::unexpected(model.error());
  // There is no default model. With the input already at its end, the back-end answer is blank and
  // chooses vllm, the model answer is blank as well, and the dialogue stops here instead of
  // yielding an empty recipe.
  if (model->empty()) return std::unexpected(std::string("Error: model is required\n"));
  recipe.model = std::move(*model);

  auto runtime = ask(console, prompts.runtime);
  if (!runtime) return std::unexpected(runtime.error());
  // A blank answer leaves the field as the new recipe had it. AceStep is the one kind for which
  // that is refused.
  if (!runtime->empty()) {
    recipe.runtime = std::move(*runtime);
  } else if (recipe.backend == BackendKind::AceStep) {
    return std::unexpected(std::string("Error: runtime is required for acestep recipes\n"));
  }

  // Runs last because it reads `recipe.backend` and adds to the arguments of the same recipe.
  if (auto asked = ask_kind_settings(console, recipe); !asked)
    return std::unexpected(asked.error());
  return recipe;
}

}  // namespace tesmari::cli::recipe_files
