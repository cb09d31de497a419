/*
 * Checks the text that each kind of engine error is displayed with, by building one error of every
 * listed kind and formatting it.
 */
#include "engine/recipe/engine_error.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::recipe {
namespace {

TEST(EngineError, EveryKindHasItsDisplayText) {
  using E = EngineError;
  // Most kinds put a fixed prefix before their detail, but AmbiguousRecipe shows its message as
  // given and NoBackendCommand has no detail. The number in HealthCheckFailed is shown as seconds,
  // so 300 becomes "300s". The Io row builds its expectation from the same error code, because the
  // wording of message() differs between standard libraries.
  const std::pair<EngineError, std::string> cases[] = {
      {E::RecipeNotFound{"zzz"}, "Recipe not found: zzz"},
      {E::AmbiguousRecipe{"Multiple recipes match 'x'."}, "Multiple recipes match 'x'."},
      {E::RecipeParse{"a.toml: oops"}, "Recipe parse error: a.toml: oops"},
      {E::UnsafeRecipe{"binary not allowed"}, "Unsafe recipe: binary not allowed"},
      {E::UnknownRuntime{"vq"}, "Unknown runtime: vq"},
      {E::NoBackendCommand{}, "No backend command found in recipe"},
      {E::SpawnFailed{"no such file"}, "Backend process failed to start: no such file"},
      {E::HealthCheckFailed{300}, "Backend health check failed after 300s"},
      {E::Io{std::make_error_code(std::errc::is_a_directory)},
       "IO error: " + std::make_error_code(std::errc::is_a_directory).message()},
      {E::Http{"connection refused"}, "HTTP error: connection refused"},
      {E::Json{"unexpected end"}, "JSON error: unexpected end"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(fmt_engine_error(error), text);
}

}  // namespace
}  // namespace tesmari::engine::recipe
