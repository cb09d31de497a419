/*
 * Holds the fixed table of back-end facts and the lookups over it. A kind's numeric value is its
 * row number, which makes the lookup by kind a plain index, while the lookup by recipe word walks
 * the rows in enumerator order and compares words. Everything is constant data built at compile
 * time, so views and references taken from it stay valid for the whole program.
 */
#include "engine/recipe/backend_kind.hpp"

namespace tesmari::engine::recipe {
namespace {

using W = std::string_view;
// These arrays need static storage of their own because the table rows hold spans that point at
// them. The first word has no special role: the word to write is a separate column.
constexpr W kVllmWords[] = {"vllm"};
constexpr W kVllmDockerWords[] = {"vllm-docker", "docker-vllm"};
constexpr W kLlamaCppWords[] = {"llama-cpp"};
constexpr W kOpenVinoWords[] = {"openvino", "npu"};
constexpr W kAceStepWords[] = {"acestep"};
constexpr W kTrtLlmWords[] = {"trtllm"};
constexpr W kUnslothWords[] = {"unsloth-studio", "unsloth"};
constexpr W kSgLangWords[] = {"sglang"};
constexpr W kMlxVlmWords[] = {"mlx-vlm"};
constexpr W kVelquarinWords[] = {"velquarin", "vq"};
constexpr W kOllamaWords[] = {"ollama"};
constexpr W kLmsWords[] = {"lms", "lmstudio", "lm-studio"};
constexpr W kTavoluneWords[] = {"tavolune", "oskrel"};
constexpr W kExLlamaWords[] = {"exllama", "exllamav2", "exllamav3", "tabby", "tabbyapi"};
constexpr W kKelvornWords[] = {"kelvorn"};
constexpr W kDunelWords[] = {"dunel"};

// Short aliases that keep the table rows below narrow.
constexpr auto N = DefaultRuntime::Named;
constexpr auto None = DefaultRuntime::None;
constexpr W kVllmImage = "vllm/vllm-openai:latest";
constexpr W kTrtLlmImage = "nvcr.io/nvidia/tensorrt-llm/release:latest";
// Columns: listing, recipe words, written, default runtime, its name, container,
//          default image, listen flags, renders args, leading args.
constexpr std::array<BackendKindInfo, kBackendKindCount> kKinds = {{
    {"vllm", kVllmWords, "vllm", N, "vllm", false, "", true, true, true},
    {"vllm-docker", kVllmDockerWords, "vllm-docker", None, "", true, kVllmImage, false, true,
     false},
    {"llama.cpp", kLlamaCppWords, "llama-cpp", N, "llama-cpp", false, "", true, true, true},
    {"openvino", kOpenVinoWords, "openvino", DefaultRuntime::OpenVino, "", false, "", true, true,
     true},
    {"acestep", kAceStepWords, "acestep", None, "", false, "", true, true, false},
    {"trtllm", kTrtLlmWords, "trtllm", None, "", true, kTrtLlmImage, false, true, false},
    {"unsloth-studio", kUnslothWords, "unsloth-studio", N, "unsloth-studio", false, "", true, true,
     true},
    {"sglang", kSgLangWords, "sglang", N, "sglang", false, "", true, true, true},
    {"mlx-vlm", kMlxVlmWords, "mlx-vlm", N, "mlx-vlm", false, "", true, true, true},
    {"velquarin", kVelquarinWords, "vq", N, "velquarin", false, "", true, true, true},
    {"ollama", kOllamaWords, "ollama", N, "ollama", false, "", false, false, true},
    {"lms", kLmsWords, "lms", N, "lms", false, "", false, false, true},
    {"tavolune", kTavoluneWords, "tavolune", N, "tavolune", false, "", true, true, true},
    {"exllama", kExLlamaWords, "exllama", N, "exllama", false, "", true, true, true},
    {"kelvorn", kKelvornWords, "kelvorn", N, "kelvorn", false, "", true, true, false},
    {"dunel", kDunelWords, "dunel", N, "dunel", false, "", true, true, false},
}};

// Built by casting 0 to 15, so the enumerators must stay gapless and their count must match
// `kBackendKindCount`.
constexpr std::array<BackendKind, kBackendKindCount> kAllKinds = [] {
  std::array<BackendKind, kBackendKindCount> kinds{};
  for (std::size_t i = 0; i < kBackendKindCount; ++i) kinds[i] = static_cast<BackendKind>(i);
  return kinds;
}();

}  // namespace

// The row order of `kKinds` must equal the enumerator order; a row inserted elsewhere would
// silently give later kinds the facts of their neighbours. There is no range check, so `kind` must
// be a real enumerator.
const BackendKindInfo& kind_info(BackendKind kind) noexcept {
  return kKinds[static_cast<std::size_t>(kind)];
}

std::span<const BackendKind, kBackendKindCount> all_backend_kinds() noexcept { return kAllKinds; }

// Only the recipe words count: "vq" finds Velquarin, but "llama.cpp" finds nothing, since that is
// a listing word and the recipe word is "llama-cpp". Were two kinds to share a word, the one with
// the lower enumerator would win.
std::optional<BackendKind> kind_from_recipe_word(std::string_view word) noexcept {
  for (BackendKind kind : kAllKinds) {
    for (std::string_view w : kind_info(kind).recipe_words) {
      if (w == word) return kind;
    }
  }
  return std::nullopt;
}

}  // namespace tesmari::engine::recipe
