#pragma once
// The record of one recipe file, as read from its TOML text before inheritance and
// validation (the recipe loader gives the keys their meaning).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tsl/ordered_map.h>

namespace tesmari::engine::recipe {

// One back-end argument value: Bool, Integer (signed 64-bit), Float (double) or String,
// in that order, taken from the TOML value's own type with no conversion (the string
// "true" stays a String, 2.0 stays a Float). Variants never compare equal across kinds.
using TomlValue = std::variant<bool, std::int64_t, double, std::string>;

// Hashes any text the way std::string is hashed, so that a map of std::string keys is
// searched by std::string_view without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Arguments by name, in the order the recipe lists them.
using ArgMap = tsl::ordered_map<std::string, TomlValue, TextHash, std::equal_to<>>;

// Environment variables by name (exact bytes).
using EnvMap = std::map<std::string, std::string>;

struct TomlRecipe {
  std::optional<std::string> inherits;
  std::optional<std::string> backend;
  std::optional<std::string> model;
  std::optional<std::string> runtime;
  std::optional<std::string> binary;
  std::optional<std::string> image;
  std::vector<std::string> caps;  // in file order, duplicates kept
  EnvMap env;
  EnvMap env_prepend;  // key "env-prepend"
  ArgMap args;
  // Keys "prune_mm_after", "prune-mm-after", "prune-mm-count",
  // "prune-images-and-videos-after", "prune_images_and_videos_after"; two of them in one
  // document are "duplicate field `prune_mm_after`".
  std::optional<std::int64_t> prune_mm_after;
  friend bool operator==(const TomlRecipe&, const TomlRecipe&) = default;
};

// Reads a recipe document. Keys match byte for byte; unknown keys are skipped unread;
// no key is required here. Fails with the report of the first fault in the document
// ("TOML parse error at line L, column C" ... then "invalid type: ...", "duplicate
// field `prune_mm_after`" or "data did not match any variant of untagged enum
// TomlValue").
std::expected<TomlRecipe, std::string> parse_toml_recipe(std::string_view text);

}  // namespace tesmari::engine::recipe
