/*
 * Turns an error into display text by visiting the variant in `kind` with one lambda per
 * alternative. The handlers add a fixed prefix at most, so the code that builds an error must put
 * the path or other context into its message.
 */
#include "engine/recipe/engine_error.hpp"

#include <fmt/format.h>

#include "util/overloaded.hpp"

namespace tesmari::engine::recipe {

std::string fmt_engine_error(const EngineError& error) {
  using E = EngineError;
  // There is no generic lambda here, so a kind added to the variant without its own handler fails
  // to compile.
  return std::visit(
      util::Overloaded{
          [](const E::RecipeNotFound& e) { return fmt::format("Recipe not found: {}", e.query); },
          [](const E::AmbiguousRecipe& e) { return e.message; },
          [](const E::RecipeParse& e) { return fmt::format("Recipe parse error: {}", e.message); },
          [](const E::UnsafeRecipe& e) { return fmt::format("Unsafe recipe: {}", e.message); },
          [](const E::UnknownRuntime& e) { return fmt::format("Unknown runtime: {}", e.runtime); },
          [](const E::NoBackendCommand&) {
            // std::visit needs the same return type from all handlers, so the literal is wrapped
            // in a std::string.
            return std::string("No backend command found in recipe");
          },
          [](const E::SpawnFailed& e) {
            return fmt::format("Backend process failed to start: {}", e.message);
          },
          [](const E::HealthCheckFailed& e) {
            return fmt::format("Backend health check failed after {}s", e.seconds);
          },
          [](const E::Io& e) { return fmt::format("IO error: {}", e.code.message()); },
          [](const E::Http& e) { return fmt::format("HTTP error: {}", e.message); },
          [](const E::Json& e) { return fmt::format("JSON error: {}", e.message); },
      },
      error.kind);
}

}  // namespace tesmari::engine::recipe
