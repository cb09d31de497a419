#pragma once
// The resolved recipe: one recipe file with everything it inherits merged in. Built by
// load_recipe (or by the script import and the `add` dialogue) and passed around by
// value: a copy is a deep copy, so `Recipe` and `ArgMap` copies are what other layers
// call clone_recipe and clone_args.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/recipe/backend_kind.hpp"
#include "engine/recipe/toml_recipe.hpp"

namespace tesmari::engine::recipe {

struct Recipe {
  // The file's stem ("a.b" for a.b.toml); "unknown" when the path has no file name or
  // the stem is not valid Unicode. Empty for a recipe that has no file yet.
  std::string name;
  // The file exactly as the caller named it (neither absolute nor normalised).
  std::filesystem::path path;
  BackendKind backend = BackendKind::Vllm;
  std::string model;  // may be empty
  std::optional<std::string> runtime;
  std::optional<std::string> binary;
  std::optional<std::string> image;
  std::vector<std::string> caps;  // no duplicates; the parent's words first
  EnvMap env;
  EnvMap env_prepend;
  ArgMap args;  // the parent's names in its order, then this file's new ones
  // This file's own "inherits" text as written (not the resolved parent file).
  std::optional<std::string> inherits;
  // The `name` of the root of the inheritance chain (this recipe's own when it
  // inherits nothing).
  std::string source_name;
  // Set by the recipe store on a user recipe that replaces a system recipe of its name.
  bool overrides_system = false;

  friend bool operator==(const Recipe&, const Recipe&) = default;
};

}  // namespace tesmari::engine::recipe
