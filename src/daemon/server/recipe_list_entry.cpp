/*
 * Builds a list entry from the recipe's own arguments, the files it names and the shared
 * ListContext, which is only read. The helpers report a missing fact as an empty optional or a
 * null pointer, and the entry then keeps that field unset. The size estimate comes first because
 * the fit verdict depends on it; the runtime context is looked up before the two context figures
 * that it caps. File metadata is read for every entry, so a long list belongs on a pool thread.
 */
#include "daemon/server/recipe_list_entry.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "engine/recipe/arg_lookup.hpp"
#include "engine/recipe/context.hpp"
#include "engine/recipe/fingerprint.hpp"
#include "engine/recipe/model_path.hpp"
#include "engine/recipe/parallelism.hpp"
#include "engine/recipe/reasoning.hpp"
#include "engine/recipe/vision.hpp"
#include "engine/recipe/vision_level.hpp"
#include "engine/recipe/vram_estimate.hpp"
#include "hf/models/capabilities.hpp"
#include "hf/models/model_ref.hpp"
#include "platform/file_system.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace {

namespace fs = std::filesystem;
using engine::recipe::Recipe;
using engine::recipe::VramEstimate;

// The file's last modification in Unix milliseconds; nothing when its metadata cannot be
// read or the time lies before 1970.
std::optional<std::uint64_t> modified_unix_ms(const fs::path& path) {
  std::error_code error;
  const auto written = platform::last_write_time(path, error);
  if (error) return std::nullopt;
  // The file clock may count from another epoch than Unix time, so the time is converted before it
  // is counted.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  // A negative count would wrap to a huge number in the unsigned cast below.
  if (since_epoch < since_epoch.zero()) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// The estimate of a model that is a local file: from the size of a regular file (links
// followed); nothing for a directory or a path with nothing at it.
std::optional<VramEstimate> local_file_estimate(const std::string& model) {
  const fs::path path = util::utf8_path(engine::recipe::expand_tilde(model));
  std::error_code error;
  if (!fs::is_regular_file(platform::status(path, error))) return std::nullopt;
  // The file can vanish after the check above, so reading its size has an error check of its own.
  const std::uintmax_t size = platform::file_size(path, error);
  if (error) return std::nullopt;
  return engine::recipe::estimate_vram_gguf(size);
}

// "yes" when the need is at most 80 % of the GPU's total memory, "tight" up to all of
// it, "no" above.
std::string fit_verdict(double vram_gb, const engine::process::GpuInfo& gpu) {
  // A GPU with 24576 MB counts as 24 GB: a need up to 19.2 is "yes", up to 24 "tight", and 24.1 is
  // "no".
  const double total_gb = static_cast<double>(gpu.memory_total_mb) / 1024.0;
  if (vram_gb <= 0.8 * total_gb) return "yes";
  if (vram_gb <= total_gb) return "tight";
  return "no";
}

// Points into `map`, so the result is valid only while the map lives and keeps that element; null
// when the key is absent.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool has_arg(const Recipe& recipe, std::string_view key) {
  return engine::recipe::find_arg(recipe, key) != nullptr;
}

// Strictly a Float: an argument stored as the Integer 1 gives nothing here. Use number_arg where
// both forms count.
std::optional<double> float_arg(const Recipe& recipe, std::string_view key) {
  const auto* value = engine::recipe::find_arg(recipe, key);
  if (const double* number = value ? std::get_if<double>(value) : nullptr) return *number;
  return std::nullopt;
}

// An Integer converted, a Float as it is.
std::optional<double> number_arg(const Recipe& recipe, std::string_view key) {
  if (const auto integer = engine::recipe::integer_arg(recipe, key)) {
    return static_cast<double>(*integer);
  }
  return float_arg(recipe, key);
}

// "n-gpu-layers" when present (an Integer or nothing), else "ngl".
std::optional<std::int64_t> gpu_layers(const Recipe& recipe) {
  if (has_arg(recipe, "n-gpu-layers")) return engine::recipe::integer_arg(recipe, "n-gpu-layers");
  return engine::recipe::integer_arg(recipe, "ngl");
}

// The runtime context of the loaded back-end that shares the recipe's name, else its
// model.
std::optional<std::int64_t> runtime_context(const Recipe& recipe, const ListContext& context) {
  // The name goes first because several recipes can share one model, and the model key then holds
  // the context of just one of the loaded back-ends.
  if (const auto* by_name = find_in(context.runtime_contexts, recipe.name)) return *by_name;
  if (const auto* by_model = find_in(context.runtime_contexts, recipe.model)) return *by_model;
  return std::nullopt;
}

}  // namespace

RecipeListEntry recipe_list_entry(const Recipe& recipe, const ListContext& context) {
  RecipeListEntry entry;
  entry.backend = std::string(engine::recipe::listing_word(recipe.backend));
  entry.path = util::path_text(recipe.path);
  entry.added_at_unix_ms = modified_unix_ms(recipe.path);
  entry.overrides_system = recipe.overrides_system;

  hf::models::CapabilityTags hub_caps;
  std::optional<VramEstimate> estimate;
  // Hub facts win. The model text is tried as a local path only when it does not parse as a hub
  // reference, so a hub model without local facts gets no estimate.
  if (const auto* facts = find_in(context.model_infos, recipe.model)) {
    hub_caps = hf::models::capability_tags(*facts);
    entry.total_params = facts->total_params;
    entry.max_context_length = facts->context_length;
    entry.kv_cache_bytes_per_token = facts->kv_cache_bytes_per_token;
    estimate = engine::recipe::estimate_vram(*facts);
  } else if (!hf::models::parse_model_ref(recipe.model)) {
    estimate = local_file_estimate(recipe.model);
  }
  if (estimate) {
    entry.vram_required_gb = estimate->vram_gb;
    entry.dtype = std::move(estimate->label);
    // Weighed against the first GPU alone, even on a machine with several; without a GPU there is
    // no verdict.
    if (context.first_gpu) entry.fit = fit_verdict(estimate->vram_gb, *context.first_gpu);
  }
  entry.gpu_total_gb = context.gpu_total_gb;
  entry.system_ram_gb = context.system_ram_gb;

  // One sign is enough, so a model without hub facts can still be marked from its arguments or its
  // back-end.
  entry.cap_vision = hub_caps.vision || has_arg(recipe, "mmproj") ||
                     recipe.backend == engine::recipe::BackendKind::MlxVlm ||
                     engine::recipe::has_vision(recipe);
  entry.cap_tool_calling = hub_caps.tool_calling || has_arg(recipe, "enable-auto-tool-choice") ||
                           has_arg(recipe, "tool-call-parser");
  entry.cap_reasoning = engine::recipe::reasoning_mode(recipe);
  entry.cap_code = hub_caps.code;
  entry.cap_video = engine::recipe::vision_level(recipe) == 2;

  entry.runtime_context = runtime_context(recipe, context);
  entry.context_length = engine::recipe::context_length(recipe);
  // A recipe asking for 131072 whose back-end allocated 32768 is listed with 32768 and marked as
  // clamped. An equal or larger allocation changes nothing, and a recipe without a context length
  // gets none from the runtime value.
  if (entry.runtime_context && entry.context_length &&
      *entry.runtime_context < *entry.context_length) {
    entry.context_length = entry.runtime_context;
    entry.context_clamped = true;
  }
  entry.max_slots = engine::recipe::parallel_slots(recipe);
  entry.context_per_slot = engine::recipe::context_per_slot(recipe);
  // A slot cannot be listed with more than the whole allocated context: 65536 per slot with 32768
  // allocated becomes 32768.
  if (entry.context_per_slot && entry.runtime_context) {
    entry.context_per_slot = std::min(*entry.context_per_slot, *entry.runtime_context);
  }

  entry.gpu_memory_utilization = float_arg(recipe, "gpu-memory-utilization");
  entry.n_gpu_layers = gpu_layers(recipe);
  entry.cpu_offload_gb = number_arg(recipe, "cpu-offload-gb");

  // Looked up by fingerprint and not by name, so a figure stored under a recipe's earlier
  // fingerprint is not shown once that has changed.
  const auto cached = context.vram_cache.entries.find(engine::recipe::recipe_fingerprint(recipe));
  if (cached != context.vram_cache.entries.end()) entry.vram_cached_mb = cached->second.vram_mb;

  // The key is the model text exactly as the recipe writes it; another spelling of the same model
  // finds no links.
  if (const auto* links = find_in(context.doc_link_map, recipe.model)) {
    entry.vllm_doc_url = links->vllm_doc_url;
    entry.unsloth_doc_url = links->unsloth_doc_url;
  }

  entry.name = recipe.name;
  entry.model_id = recipe.model;
  return entry;
}

}  // namespace tesmari::daemon::server
