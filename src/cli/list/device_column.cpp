/*
 * Reduces a recipe to one short text saying where it runs, by a chain of checks of which the first
 * to answer wins. device_column holds the order, so moving a check changes the result for recipes
 * that match two of them. Lookups for an argument, a variable or a GPU report "no answer" as
 * nullptr or an empty optional, and control then falls through to the next check. The recipe and
 * the GPU list are read but not changed, and no state outlives a call.
 */
#include "cli/list/device_column.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "cli/list/short_gpu_name.hpp"
#include "engine/recipe/arg_lookup.hpp"
#include "util/ascii_case.hpp"
#include "util/decimal.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::list {
namespace {

using engine::process::GpuInfo;
using engine::recipe::BackendKind;
using engine::recipe::Recipe;

// The pointer aims into recipe.env, so it is valid while that map keeps the entry. nullptr means
// unset, which differs from a variable set to an empty text.
const std::string* env_value(const Recipe& recipe, const std::string& key) {
  const auto found = recipe.env.find(key);
  return found == recipe.env.end() ? nullptr : &found->second;
}

// The Integer of `key`, else the Integer of `fallback`.
std::optional<std::int64_t> integer_or(const Recipe& recipe, std::string_view key,
                                       std::string_view fallback) {
  // A `key` that holds 0 still wins over the fallback, because the test asks whether a value
  // exists, not whether it is nonzero.
  if (auto value = engine::recipe::integer_arg(recipe, key)) return value;
  return engine::recipe::integer_arg(recipe, fallback);
}

// Matches the index the GPU reports, not its place in the list. Comparing as signed 64-bit lets a
// negative index simply find nothing.
const GpuInfo* gpu_with_index(const std::vector<GpuInfo>& gpus, std::int64_t index) {
  const auto found =
      std::ranges::find_if(gpus, [index](const GpuInfo& gpu) { return static_cast<std::int64_t>(gpu.index) == index; });
  return found == gpus.end() ? nullptr : &*found;
}

bool runs_on_npu(const Recipe& recipe) {
  return recipe.backend == BackendKind::OpenVino ||
         util::to_lower_full(recipe.name).find("npu") != std::string::npos ||
         util::to_lower_full(recipe.model).find("npu") != std::string::npos;
}

std::string npu_device(const Recipe& recipe) {
  const std::string* device = env_value(recipe, "OPENVINO_DEVICE");
  if (device != nullptr) {
    const std::string lower = util::to_lower_full(*device);
    if (lower == "igpu" || lower == "gpu") return "iGPU";
  }
  return "NPU";
}

// The text of rule 5, or nothing when the variable does not decide.
std::optional<std::string> visible_devices_column(const std::string& value,
                                                  const std::vector<GpuInfo>& gpus) {
  std::vector<std::string_view> pieces;
  std::string_view rest = value;
  // The comma test comes after the piece is stored, since the last piece has no comma behind it.
  // "0, 1," gives "0" and "1", as the blank tail is dropped, and so "2x GPU".
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = util::trim_white_space(rest.substr(0, comma));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (pieces.size() >= 2) return fmt::format("{}x GPU", pieces.size());
  if (pieces.size() != 1) return std::nullopt;
  const auto index = util::parse_unsigned_decimal(pieces[0]);
  // Falls back to the later rules for a text that is no number; the limit also keeps the cast
  // below from changing the value.
  if (!index || *index > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (const GpuInfo* gpu = gpu_with_index(gpus, static_cast<std::int64_t>(*index))) {
    return short_gpu_name(gpu->name);
  }
  return fmt::format("GPU {}", *index);
}

// "NVIDIA GeForce RTX 4070 SUPER" is searched for as "rtx4070super", so a recipe named
// "chat-rtx4070super" picks that GPU. With several matches the list order decides.
const GpuInfo* gpu_named_in(const Recipe& recipe, const std::vector<GpuInfo>& gpus) {
  const std::string haystack = util::to_lower_full(fmt::format("{} {}", recipe.name, recipe.model));
  for (const GpuInfo& gpu : gpus) {
    std::string needle = util::to_lower_full(short_gpu_name(gpu.name));
    std::erase(needle, ' ');
    if (haystack.find(needle) != std::string::npos) return &gpu;
  }
  return nullptr;
}

}  // namespace

std::string device_column(const Recipe& recipe, const std::vector<GpuInfo>& gpus) {
  if (const std::string* device = engine::recipe::text_arg(recipe, "device");
      device != nullptr && util::equals_ignoring_ascii_case(*device, "cpu")) {
    return "CPU";
  }
  // An empty optional does not equal 0, so a recipe without either argument goes on to the next
  // check.
  if (integer_or(recipe, "n-gpu-layers", "ngl") == 0) return "CPU";
  if (runs_on_npu(recipe)) return npu_device(recipe);
  if (const auto tensor_parallel = integer_or(recipe, "tensor-parallel-size", "tp");
      tensor_parallel && *tensor_parallel > 1) {
    return fmt::format("{}x GPU", *tensor_parallel);
  }
  if (const std::string* visible = env_value(recipe, "CUDA_VISIBLE_DEVICES")) {
    if (auto column = visible_devices_column(*visible, gpus)) return std::move(*column);
  }
  if (const auto main_gpu = engine::recipe::integer_arg(recipe, "main-gpu")) {
    if (const GpuInfo* gpu = gpu_with_index(gpus, *main_gpu)) return short_gpu_name(gpu->name);
  }
  if (const GpuInfo* gpu = gpu_named_in(recipe, gpus)) return short_gpu_name(gpu->name);
  if (!gpus.empty()) return short_gpu_name(gpus.front().name);
  return recipe.backend == BackendKind::MlxVlm ? "Metal" : "CPU";
}

}  // namespace tesmari::cli::list
