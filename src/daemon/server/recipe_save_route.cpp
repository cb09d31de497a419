#include "daemon/server/recipe_save_route.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/dirs.hpp"
#include "daemon/server/api_records.hpp"
#include "daemon/server/this_machine_only.hpp"
#include "engine/recipe/recipe_to_toml.hpp"
#include "engine/recipe_store.hpp"
#include "net/extract.hpp"
#include "util/atomic_file.hpp"
#include "util/debug_quoted.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace {

using engine::recipe::EngineError;
using engine::recipe::Recipe;
using engine::recipe::TomlValue;

bool is_arg_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// Argument names are the back-ends' flag names: [A-Za-z0-9_.-]+.
bool is_arg_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_arg_name_char);
}

// A string, boolean or number as a recipe argument value; an integer beyond the signed
// 64-bit range becomes a float of the same value. Nothing for null, arrays and objects.
std::optional<TomlValue> toml_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      return static_cast<double>(number);
    }
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    default:
      return std::nullopt;
  }
}

// A saved recipe lives in the user recipe directory, so it may only inherit a recipe
// named relative to the recipe directories: not an absolute or rooted path, not a drive,
// no ".." component (either separator counts).
bool inherits_outside(std::string_view inherits) {
  if (inherits.starts_with('/') || inherits.starts_with('\\')) return true;
  if (inherits.size() >= 2 && inherits[1] == ':') return true;
  std::size_t start = 0;
  while (start <= inherits.size()) {
    const std::size_t end = std::min(inherits.find_first_of("/\\", start), inherits.size());
    if (inherits.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Sets every argument of the request on `recipe`, or gives the 400 answer.
std::expected<void, net::Response> apply_args(Recipe& recipe, const nlohmann::json& args) {
  for (const auto& [name, value] : args.items()) {
    if (!is_arg_name(name)) {
      return std::unexpected(net::error_response(
          400, fmt::format("invalid arg name {}: only ASCII letters, digits, '_', '.' and '-' "
                           "are allowed",
                           util::debug_quoted(name))));
    }
    auto converted = toml_value(value);
    if (!converted) {
      return std::unexpected(
          net::error_response(400, fmt::format("unsupported value type for arg '{}'", name)));
    }
    recipe.args.insert_or_assign(name, std::move(*converted));
  }
  return {};
}

}  // namespace

net::Response save_recipe(const SaveRecipeRequest& request) {
  auto resolved = engine::recipe_store::resolve(request.base_recipe);
  if (!resolved)
    return net::error_response(404, engine::recipe::fmt_engine_error(resolved.error()));
  Recipe& recipe = *resolved;

  if (auto applied = apply_args(recipe, request.args.members); !applied) {
    return std::move(applied.error());
  }
  if (recipe.inherits && inherits_outside(*recipe.inherits)) {
    const EngineError unsafe = EngineError::UnsafeRecipe{fmt::format(
        "recipe '{}' inherits '{}'; a saved recipe may only inherit a recipe of the recipe "
        "directories by name",
        recipe.name, *recipe.inherits)};
    return net::error_response(400, engine::recipe::fmt_engine_error(unsafe));
  }

  const std::filesystem::path path =
      config::user_recipes_dir() / util::utf8_path(recipe.name + ".toml");
  const std::string text = engine::recipe::recipe_to_toml(recipe);
  if (const std::error_code error = util::write_file_atomically(path, text)) {
    return net::error_response(
        500, fmt::format("failed to write {}: {}", util::path_text(path), error.message()));
  }
  log::info("tesmari::daemon::server", "Saved recipe override: {}", util::path_text(path));
  return net::json_response(200, nlohmann::ordered_json(SaveRecipeResponse{util::path_text(path)}));
}

boost::asio::awaitable<net::Response> save_recipe_route(net::Request& request) {
  if (auto refused = refuse_other_machines(request.peer(), "save recipes")) {
    co_return std::move(*refused);
  }
  auto body = co_await net::json_body<SaveRecipeRequest>(request);
  if (!body) co_return std::move(body.error());
  co_return save_recipe(*body);
}

}  // namespace tesmari::daemon::server
