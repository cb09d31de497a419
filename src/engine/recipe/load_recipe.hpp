#pragma once
// Loading one recipe file with its inheritance chain.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/recipe.hpp"

namespace tesmari::engine::recipe {

// The deepest an inheritance chain may go: a recipe and at most ten ancestors.
inline constexpr unsigned kMaxInheritanceDepth = 10;

// The name of the recipe kept in the file `path`: the file name without its last
// extension; "unknown" when the path has no file name or the name is not valid Unicode.
std::string recipe_name_from_path(const std::filesystem::path& path);

// The whole text of a recipe or launch-script file; RecipeParse "{path}: {reading
// error}" when it cannot be read or is not valid UTF-8.
std::expected<std::string, EngineError> read_recipe_file_text(const std::filesystem::path& path);

// Reads the recipe at `path` and everything it inherits, afresh on every call. Callers
// pass depth 0; the loader passes depth + 1 to each parent.
//
// A parent named by `inherits = "T"` is the first regular file among: T when absolute;
// T and "T.toml" beside this file; T and "T.toml" in each config::recipe_dirs()
// directory (consulted only when the sibling lookup fails; it creates the user recipe
// directory). The parent's values come first: caps merge without duplicates, env maps
// are overridden per name, args keep the parent's order with overrides in place and new
// names appended. A top-level multimodal limit becomes the argument "prune-mm-after".
//
// Every failure is RecipeParse with a message starting "{path of the failing file}: ",
// checked in this order: depth over kMaxInheritanceDepth ("inheritance depth exceeded
// (possible circular dependency)"), reading, TOML, the parent ("inherited recipe 'T' not
// found", or the parent's own error unchanged), the back-end word ("unknown backend
// 'W'", "missing required field 'backend'"), the model ("missing required field
// 'model'"), a NUL character in the model, the runtime, binary, image, capabilities, an
// argument or an environment entry ("NUL character in model", "... in binary", "... in
// caps", "... in argument \"A\"", "... in env \"N\"", names quoted as util::debug_quoted
// does: the back-end would get the text cut short). The word "custom" is taken
// from the recipe's own runtime name and, when that names no known back-end, becomes sglang with a
// WARN.
std::expected<Recipe, EngineError> load_recipe(const std::filesystem::path& path,
                                               unsigned depth = 0);

// load_recipe of the recipe `text` as if it were the content of the file `path`: what
// the loader would make of that file once written (its parent, if any, is looked up from
// `path` as for the file).
std::expected<Recipe, EngineError> load_recipe_text(const std::filesystem::path& path,
                                                    std::string_view text);

// Told of each path a load is about to look at: the recipe file, every file it inherits
// and every candidate tried in the search for a parent. A load's result depends on
// nothing else but the recipe directories searched.
using LoadObserver = std::function<void(const std::filesystem::path&)>;

// load_recipe from depth 0, telling `observer` of each path before it is looked at.
std::expected<Recipe, EngineError> load_recipe_observed(const std::filesystem::path& path,
                                                        const LoadObserver& observer);

}  // namespace tesmari::engine::recipe
