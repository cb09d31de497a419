#pragma once
// The sixteen back-end kinds and their fixed facts: the words recipes use for them, how
// they are listed and written, the runtime that runs them by default, and the traits
// that shape their command line. Behaviour that differs per kind elsewhere matches on
// BackendKind; this table is the one place the words live.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tesmari::engine::recipe {

enum class BackendKind : std::uint8_t {
  Vllm = 0,
  VllmDocker = 1,
  LlamaCpp = 2,
  OpenVino = 3,
  AceStep = 4,
  TrtLlm = 5,
  UnslothStudio = 6,
  SgLang = 7,
  MlxVlm = 8,
  Velquarin = 9,
  Ollama = 10,
  Lms = 11,
  Tavolune = 12,
  ExLlama = 13,
  Kelvorn = 14,
  Dunel = 15,
};

inline constexpr std::size_t kBackendKindCount = 16;

// How the program is found when a recipe names neither a runtime nor a binary.
enum class DefaultRuntime : std::uint8_t {
  None,      // a named runtime or a binary is required (or the kind runs in a container)
  Named,     // the runtime of `default_runtime_name`
  OpenVino,  // the OpenVINO runtime lookup
};

struct BackendKindInfo {
  std::string_view listing_word;                   // shown in answers and listings
  std::span<const std::string_view> recipe_words;  // accepted as `backend = "..."`
  std::string_view written_word;                   // what the recipe writer writes
  DefaultRuntime default_runtime;
  std::string_view default_runtime_name;  // for DefaultRuntime::Named
  bool runs_in_container;                 // program "docker"; runtime and binary ignored
  std::string_view default_image;         // container kinds: the image without `image`
  bool imposes_listen_flags;              // "--port"/"--host" with the daemon's address
  bool renders_args;                      // recipe args appear on the command line
  bool has_leading_args;                  // the kind puts arguments of its own first
};

// Where a container kind's server listens inside its container; the chosen host port is
// mapped onto this port.
inline constexpr std::string_view kContainerListenHost = "0.0.0.0";
inline constexpr std::string_view kContainerListenPort = "8000";

const BackendKindInfo& kind_info(BackendKind kind) noexcept;
std::span<const BackendKind, kBackendKindCount> all_backend_kinds() noexcept;

// The kind of a recipe's `backend` word: exact bytes, no trimming, no case folding.
// "custom" is not a kind word (the loader handles it).
std::optional<BackendKind> kind_from_recipe_word(std::string_view word) noexcept;

inline std::string_view listing_word(BackendKind kind) noexcept {
  return kind_info(kind).listing_word;
}
inline std::string_view written_word(BackendKind kind) noexcept {
  return kind_info(kind).written_word;
}

}  // namespace tesmari::engine::recipe
