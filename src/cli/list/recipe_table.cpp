/*
 * Builds the recipe table in two stages: recipe_rows collects plain values and marks, and
 * table_text measures the rows and then prints them with colours. Widths are counted on the plain
 * text, because escape codes take bytes but no room on the screen. The name width is computed when
 * a row is made and relied on when it is printed, so a change to the marks has to be made in both
 * places.
 */
#include "cli/list/recipe_table.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "cli/list/device_column.hpp"
#include "cli/list/model_display_name.hpp"
#include "cli/list/recipe_cells.hpp"
#include "cli/list/styles.hpp"
#include "engine/recipe/same_backend.hpp"
#include "engine/recipe/vision_level.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::list {
namespace {

using engine::recipe::Recipe;

constexpr std::string_view kAlias = "default";
// These two texts serve for measuring; name_cell spells the same marks out again with colours
// between the blank and the bracket. Both must keep the same length.
constexpr std::string_view kDefaultMark = " [default]";
constexpr std::string_view kOverrideMark = " [override]";
// The running dot and its blank, or two blanks for a recipe that does not run.
constexpr std::size_t kMarkWidth = 2;

// The name and device columns start at these widths and grow with their content; the widths below
// are fixed. "vllm-docker" fills the 11 of the back-end column exactly.
constexpr std::size_t kMinNameWidth = 24;
constexpr std::size_t kMinDeviceWidth = 10;
constexpr std::size_t kBackendWidth = 11;
constexpr std::size_t kParallelWidth = 10;
constexpr std::size_t kContextWidth = 6;
constexpr std::size_t kVisionWidth = 8;
constexpr std::size_t kEffortWidth = 8;

// The name of the first recipe other than the alias that runs the alias's back-end.
std::optional<std::string> alias_equivalent(const std::vector<Recipe>& recipes) {
  // Returns nothing both when no recipe is called "default" and when no other recipe shares its
  // back-end. The caller treats the two cases alike.
  const auto alias = std::ranges::find(recipes, kAlias, &Recipe::name);
  if (alias == recipes.end()) return std::nullopt;
  for (const Recipe& candidate : recipes) {
    if (candidate.name != kAlias && engine::recipe::same_backend(candidate, *alias)) {
      return candidate.name;
    }
  }
  return std::nullopt;
}

RecipeRow row_of(const Recipe& recipe, const std::vector<engine::process::GpuInfo>& gpus,
                 const RunningRecipes& running, bool is_default) {
  ParallelCell parallel = parallel_column(recipe);
  RecipeRow row{
      .name = recipe.name,
      .backend_word = std::string(engine::recipe::listing_word(recipe.backend)),
      .device = device_column(recipe, gpus),
      .parallel_text = std::move(parallel.text),
      .parallel_value = parallel.value,
      .context = context_column(recipe),
      .model = recipe.model,
      .is_default = is_default,
      .overrides_system = recipe.overrides_system,
      .thinks = thinking_enabled(recipe),
      .vision_level = engine::recipe::vision_level(recipe),
  };
  // A match on the model text is enough, so two recipes with the same model are both marked when
  // it runs. The last test covers the recipe that stands in for a left-out "default": the daemon
  // may report the alias name, which this row does not bear.
  row.is_running = running.recipe_names.contains(row.name) ||
                   running.model_names.contains(row.model) ||
                   (is_default && running.recipe_names.contains(std::string(kAlias)));
  // A default recipe "qwen" measures 2 + 4 + 10 = 16, so name_cell adds 8 blanks in a column of
  // 24. The marks are plain ASCII, so their byte size is their width.
  row.name_width = kMarkWidth + util::code_point_count(row.name) +
                   (is_default ? kDefaultMark.size() : 0) +
                   (row.overrides_system ? kOverrideMark.size() : 0);
  return row;
}

// The test guards the unsigned subtraction, which would wrap to a huge count when the text is
// wider than its column.
std::string spaces(std::size_t width, std::size_t used) {
  return std::string(width > used ? width - used : 0, ' ');
}

// `plain` between `style` and the reset, then the spaces that fill `width`.
std::string styled_cell(std::string_view style, std::string_view plain, std::size_t width) {
  // The blanks follow the reset, so the style does not reach them, and the count is taken from
  // `plain` without its escapes.
  return fmt::format("{}{}{}{}", style, plain, kReset,
                     spaces(width, util::code_point_count(plain)));
}

std::string_view backend_style(std::string_view word) {
  if (word == "vllm" || word == "vllm-docker") return kGreen;
  if (word == "llama.cpp") return kCyan;
  if (word == "openvino") return kYellow;
  if (word == "sglang") return kViolet;
  if (word == "mlx-vlm") return kBlue;
  // A reset as the style leaves an unlisted back-end word in the terminal's normal look.
  return kReset;
}

std::string_view device_style(std::string_view device) {
  if (device == "Metal") return kCyan;
  if (device == "CPU") return kDim;
  if (device == "NPU") return kYellow;
  if (device.size() < 3) return kGreen;
  // Catches "2x GPU" and "iGPU"; "GPU 3" and a short name such as "RTX 4070 Super" end differently
  // and come out green.
  if (device.ends_with("GPU")) return kOrange;
  return kGreen;
}

std::string parallel_cell(const RecipeRow& row) {
  // An empty optional compares as less than a number, so "-" fails this test and is caught by the
  // next one. What remains for the plain text at the end is a count of 0 or below.
  if (row.parallel_value > 1) return styled_cell(kOrange, row.parallel_text, kParallelWidth);
  if (row.parallel_value == 1 || row.parallel_text == "-") {
    return styled_cell(kDim, row.parallel_text, kParallelWidth);
  }
  return row.parallel_text + spaces(kParallelWidth, util::code_point_count(row.parallel_text));
}

std::string vision_cell(int level) {
  if (level == 2) return styled_cell(kViolet, "video", kVisionWidth);
  if (level == 1) return styled_cell(kBlue, "image", kVisionWidth);
  return styled_cell(kDim, "-", kVisionWidth);
}

// Has to print exactly the parts that row_of counted in row.name_width, or the columns after the
// name shift.
std::string name_cell(const RecipeRow& row, std::size_t name_width) {
  std::string cell = row.is_running ? fmt::format("{}●{} ", kGreen, kReset) : "  ";
  if (row.is_running || row.is_default) {
    cell += fmt::format("{}{}{}", kBold, row.name, kReset);
  } else {
    cell += row.name;
  }
  if (row.is_default) cell += fmt::format(" {}[default]{}", kBoldGreen, kReset);
  if (row.overrides_system) cell += fmt::format(" {}[override]{}", kDim, kReset);
  return cell + spaces(name_width, row.name_width);
}

// The model comes last and gets no padding, so its length, escapes included, cannot disturb
// another column.
std::string row_line(const RecipeRow& row, std::size_t name_width, std::size_t device_width) {
  return fmt::format(
      "{} {} {} {} {} {} {} {}\n", name_cell(row, name_width),
      styled_cell(backend_style(row.backend_word), row.backend_word, kBackendWidth),
      styled_cell(device_style(row.device), row.device, device_width), parallel_cell(row),
      styled_cell(row.context == "-" ? kDim : kCyan, row.context, kContextWidth),
      vision_cell(row.vision_level),
      row.thinks ? styled_cell(kGreen, "yes", kEffortWidth) : styled_cell(kDim, "-", kEffortWidth),
      model_display_name(row.model));
}

std::string header_line(std::size_t name_width, std::size_t device_width) {
  const std::array<std::pair<std::string_view, std::size_t>, 6> columns = {{
      {"BACKEND", kBackendWidth},
      {"GPU", device_width},
      {"PARALLEL", kParallelWidth},
      {"CTX", kContextWidth},
      {"VISION", kVisionWidth},
      {"EFFORT", kEffortWidth},
  }};
  // 6 is the width of "  NAME", whose two blanks stand above the running mark. The blank after the
  // padding matches the one between the cells in row_line.
  std::string line = fmt::format("{}  NAME{} ", kBold, spaces(name_width, 6));
  for (const auto& [title, width] : columns) {
    line += fmt::format("{}{} ", title, spaces(width, title.size()));
  }
  return line + fmt::format("MODEL{}\n", kReset);
}

}  // namespace

std::vector<RecipeRow> recipe_rows(const std::vector<Recipe>& recipes,
                                   const std::vector<engine::process::GpuInfo>& gpus,
                                   const RunningRecipes& running) {
  const std::optional<std::string> equivalent = alias_equivalent(recipes);
  std::vector<RecipeRow> rows;
  for (const Recipe& recipe : recipes) {
    // "default" is skipped only when another row takes over its mark; otherwise it keeps its row
    // and the mark.
    if (equivalent && recipe.name == kAlias) continue;
    const bool is_default = equivalent ? recipe.name == *equivalent : recipe.name == kAlias;
    rows.push_back(row_of(recipe, gpus, running, is_default));
  }
  return rows;
}

std::string table_text(const std::vector<RecipeRow>& rows) {
  std::size_t name_width = kMinNameWidth;
  std::size_t device_width = kMinDeviceWidth;
  // The widths must be final before the header is written, hence a pass of its own. "RTX 4070
  // Super" has 14 characters and widens the device column to 16.
  for (const RecipeRow& row : rows) {
    name_width = std::max(name_width, row.name_width);
    device_width = std::max(device_width, util::code_point_count(row.device) + 2);
  }
  std::string text = header_line(name_width, device_width);
  for (const RecipeRow& row : rows) text += row_line(row, name_width, device_width);
  return text;
}

}  // namespace tesmari::cli::list
