#include "daemon/server/recipe_list_route.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/server/client_left.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/recipe_list_entry.hpp"
#include "daemon/server/request_asker.hpp"
#include "daemon/server/shared_gpu_probe.hpp"
#include "engine/recipe_store.hpp"
#include "hf/models/model_info_cache.hpp"
#include "hf/models/model_ref.hpp"
#include "platform/platform.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {
namespace {

constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;

// The part of the context that lives in the daemon state, copied under the read lock.
void copy_state_facts(const DaemonState& state, ListContext& context) {
  for (const auto& [key, model] : state.loaded) {
    if (!model.runtime_context) continue;
    const engine::recipe::Recipe& recipe = model.process.recipe;
    context.runtime_contexts.insert_or_assign(recipe.name, *model.runtime_context);
    context.runtime_contexts.insert_or_assign(recipe.model, *model.runtime_context);
  }
  context.vram_cache = state.vram_cache;
}

// The model texts of the recipes that name hub repositories, in recipe order.
std::vector<std::string> hub_models(const engine::recipe_store::RecipeRefs& recipes) {
  std::vector<std::string> models;
  for (const engine::recipe::Recipe* recipe : recipes) {
    if (hf::models::parse_model_ref(recipe->model)) models.push_back(recipe->model);
  }
  return models;
}

}  // namespace

boost::asio::awaitable<net::Response> list_recipes(SharedState shared,
                                                   std::shared_ptr<DocIndexCache> doc_index,
                                                   const net::Request& request) {
  // What grows with the number of recipes (their files, their models' paths and hub
  // facts, the entries) is read and made where it keeps no I/O thread waiting.
  util::async::BlockingPool& pool = *shared.work().routes;
  ListContext context;
  std::vector<std::string> models;
  const auto recipes = co_await pool.run_for(asker_of(request), [&] {
    std::shared_ptr<const engine::recipe_store::RecipeRefs> all =
        engine::recipe_store::load_all_refs();
    models = hub_models(*all);
    context.model_infos = hf::models::cached_model_infos(models);
    return all;
  });
  if (!recipes) co_return client_left(kTarget, request);

  copy_state_facts(*shared.read(), context);

  // Nor are the GPUs asked for a client that has gone.
  if (request.client_gone().is_set()) co_return client_left(kTarget, request);
  std::vector<engine::process::GpuInfo> gpus = co_await shared.gpus().recent_gpus();
  if (!gpus.empty()) {
    context.gpu_total_gb = static_cast<double>(gpus.front().memory_total_mb) / 1024.0;
    context.first_gpu = std::move(gpus.front());
  }
  if (const auto memory = platform::total_physical_memory()) {
    context.system_ram_gb = static_cast<double>(*memory) / kBytesPerGib;
  }
  const std::shared_ptr<const hf::doc_links::DocIndex> index = co_await doc_index->get();

  auto entries = co_await pool.run_for(asker_of(request), [&] {
    for (const std::string& model : models) {
      hf::doc_links::DocLinks links =
          hf::doc_links::find_doc_links(model, *index, doc_index->sites());
      if (links.vllm_doc_url || links.unsloth_doc_url) {
        context.doc_link_map.insert_or_assign(model, std::move(links));
      }
    }
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const engine::recipe::Recipe* recipe : **recipes) {
      entries.push_back(recipe_list_entry(*recipe, context));
    }
    return net::json_response(200, entries);
  });
  if (!entries) co_return client_left(kTarget, request);
  co_return std::move(*entries);
}

}  // namespace tesmari::daemon::server
