#include "engine/recipe/toml_recipe.hpp"

#include <array>

#include "util/toml/record.hpp"

namespace tesmari::engine::recipe {
namespace {
namespace toml = util::toml;
using toml::Field;
using toml::read_member;

std::expected<TomlValue, toml::Fault> read_toml_value(const ::toml::node& value) {
  if (const auto* flag = value.as_boolean()) return TomlValue{flag->get()};
  if (const auto* integer = value.as_integer()) return TomlValue{integer->get()};
  if (const auto* number = value.as_floating_point()) return TomlValue{number->get()};
  if (const auto* text = value.as_string()) return TomlValue{text->get()};
  return std::unexpected(
      toml::fault_at(value, "data did not match any variant of untagged enum TomlValue"));
}

std::expected<ArgMap, toml::Fault> read_args(const ::toml::node& value) {
  const auto* table = value.as_table();
  if (table == nullptr) return std::unexpected(toml::invalid_type(value, "a map"));
  ArgMap args;
  for (const toml::Entry& entry : toml::entries_in_document_order(*table)) {
    auto argument = read_toml_value(*entry.value);
    if (!argument) return std::unexpected(std::move(argument.error()));
    args.insert_or_assign(std::string(entry.key), std::move(*argument));
  }
  return args;
}

constexpr std::array<std::string_view, 4> kPruneAliases{"prune-mm-after", "prune-mm-count",
                                                        "prune-images-and-videos-after",
                                                        "prune_images_and_videos_after"};

constexpr Field<TomlRecipe> kRecipeFields[] = {
    {"inherits", read_member<&TomlRecipe::inherits, toml::read_string>},
    {"backend", read_member<&TomlRecipe::backend, toml::read_string>},
    {"model", read_member<&TomlRecipe::model, toml::read_string>},
    {"runtime", read_member<&TomlRecipe::runtime, toml::read_string>},
    {"binary", read_member<&TomlRecipe::binary, toml::read_string>},
    {"image", read_member<&TomlRecipe::image, toml::read_string>},
    {"caps", read_member<&TomlRecipe::caps, toml::read_string_list>, toml::Need::Defaulted},
    {"env", read_member<&TomlRecipe::env, toml::read_string_map>, toml::Need::Defaulted},
    {"env-prepend", read_member<&TomlRecipe::env_prepend, toml::read_string_map>,
     toml::Need::Defaulted},
    {"args", read_member<&TomlRecipe::args, read_args>, toml::Need::Defaulted},
    {"prune_mm_after", read_member<&TomlRecipe::prune_mm_after, toml::read_i64>,
     toml::Need::Optional, kPruneAliases},
};
constexpr toml::RecordSchema<TomlRecipe> kRecipe{"TomlRecipe", kRecipeFields};

}  // namespace

std::expected<TomlRecipe, std::string> parse_toml_recipe(std::string_view text) {
  return toml::read_document(text, kRecipe);
}

}  // namespace tesmari::engine::recipe
