/*
 * Feeds the stored file and the canonical text of a recipe into one running digest, in a fixed
 * order. Changing that order, the separator or the canonical writer changes the fingerprints, so
 * entries cached under the old ones are no longer found.
 */
#include "engine/recipe/fingerprint.hpp"

#include <filesystem>
#include <optional>

#include "engine/recipe/recipe_to_toml.hpp"
#include "platform/file_system.hpp"
#include "platform/sha256.hpp"
#include "util/text_file.hpp"

namespace tesmari::engine::recipe {
namespace {

// The bytes of the regular file at `path`, links followed; nothing for anything else.
std::optional<std::string> stored_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  // Checking the type first keeps a folder or a pipe from being opened and read.
  if (!std::filesystem::is_regular_file(platform::status(path, ec))) return std::nullopt;
  auto bytes = util::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::string recipe_fingerprint(const Recipe& recipe) {
  const std::string canonical = recipe_to_toml(recipe);
  const auto stored = stored_bytes(recipe.path);
  platform::Sha256 digest;
  // Without a readable file the canonical text is hashed on both sides of the separator, so the
  // recipe still gets a repeatable key.
  digest.update(stored ? *stored : canonical);
  digest.update("\n---canonical---\n");
  digest.update(canonical);
  return digest.hex_digest();
}

}  // namespace tesmari::engine::recipe
