#pragma once
// The error of the recipe and engine layer, shared by the recipe loader and store, the
// launch command, the back-end process layer and the daemon.

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

namespace tesmari::engine::recipe {

// One of eleven kinds, each holding the fields of its fixed display text
// (fmt_engine_error). Built implicitly from a kind:
//   return std::unexpected(EngineError::RecipeParse{"..."});
struct EngineError {
  // "Recipe not found: {query}"
  struct RecipeNotFound {
    std::string query;
  };
  // The finished message alone.
  struct AmbiguousRecipe {
    std::string message;
  };
  // "Recipe parse error: {message}"; the loader's messages start with "{path}: ".
  struct RecipeParse {
    std::string message;
  };
  // "Unsafe recipe: {message}"
  struct UnsafeRecipe {
    std::string message;
  };
  // "Unknown runtime: {runtime}"
  struct UnknownRuntime {
    std::string runtime;
  };
  // "No backend command found in recipe"
  struct NoBackendCommand {};
  // "Backend process failed to start: {message}"
  struct SpawnFailed {
    std::string message;
  };
  // "Backend health check failed after {seconds}s"
  struct HealthCheckFailed {
    std::uint64_t seconds = 0;
  };
  // "IO error: {code's message}"
  struct Io {
    std::error_code code;
  };
  // "HTTP error: {message}" (the HTTP client's own error text)
  struct Http {
    std::string message;
  };
  // "JSON error: {message}" (the JSON library's own error text)
  struct Json {
    std::string message;
  };

  using Kind =
      std::variant<RecipeNotFound, AmbiguousRecipe, RecipeParse, UnsafeRecipe, UnknownRuntime,
                   NoBackendCommand, SpawnFailed, HealthCheckFailed, Io, Http, Json>;

  template <typename K>
  requires std::is_constructible_v<Kind, K&&> EngineError(K&& kind) : kind(std::forward<K>(kind)) {}

  template <typename K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind);
  }

  Kind kind;
};

// The display text of the error.
std::string fmt_engine_error(const EngineError& error);

}  // namespace tesmari::engine::recipe
