#pragma once
// One element of the recipe list (GET "/api/recipes"): what a client needs to choose a
// recipe without starting it, built from the recipe and the machine-wide facts that the
// list route gathers once per request.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "daemon/server/api_records.hpp"
#include "daemon/server/vram_cache.hpp"
#include "engine/process/gpu.hpp"
#include "engine/recipe/recipe.hpp"
#include "hf/doc_links/doc_links.hpp"
#include "hf/models/model_info.hpp"

namespace tesmari::daemon::server {

// What every entry of one list shares. A plain value, read only while entries are built.
struct ListContext {
  // Local hub facts keyed by a recipe's model text exactly as written.
  std::map<std::string, hf::models::HfModelInfo> model_infos;
  // The first GPU of the GPU list; absent without a GPU.
  std::optional<engine::process::GpuInfo> first_gpu;
  // The context each loaded back-end allocated, keyed by its recipe's name and by its
  // recipe's model.
  std::map<std::string, std::int64_t> runtime_contexts;
  VramCache vram_cache;
  // Documentation links by model text; models without any link are absent.
  std::map<std::string, hf::doc_links::DocLinks> doc_link_map;
  std::optional<double> gpu_total_gb;   // units of 2^30 bytes
  std::optional<double> system_ram_gb;  // units of 2^30 bytes
};

// The entry of `recipe`. Never fails: a fact that cannot be had is null or left out.
// Reads the recipe file's metadata and bytes (modification time, fingerprint) and, for a
// model that is a local path, that path's metadata: only a regular file gets a size
// estimate ("gguf"), a directory none.
RecipeListEntry recipe_list_entry(const engine::recipe::Recipe& recipe, const ListContext& context);

}  // namespace tesmari::daemon::server
