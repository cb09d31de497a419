#include "daemon/server/reload_route.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "daemon/server/api_records.hpp"
#include "daemon/server/ensure_model_loaded.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/recipes_off_thread.hpp"
#include "engine/process/stop_backend.hpp"
#include "engine/recipe/engine_error.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/same_backend.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {

namespace {

// A model loaded when the reload began, by key and the file its recipe came from.
struct ModelToCheck {
  std::string key;
  std::filesystem::path recipe_path;
};

// The last component of a recipe path as notes show it.
std::string recipe_file_name(const std::filesystem::path& path) {
  const std::optional<std::string> name = util::path_utf8(path.filename());
  return name && !name->empty() ? *name : "<unknown>";
}

// Swaps the live configuration for the files' one, keeping the bound port and debug
// mode, and returns the answer's settings with the port note when the files name
// another port. When a file cannot be read or parsed the live configuration stays, and
// the answer is the 500 error quoting why.
std::expected<ReloadResponse, net::Response> install_fresh_config(const SharedState& shared) {
  // The file reads stay outside the lock.
  std::expected<config::DaemonConfig, std::string> loaded = config::load_config_strictly();
  if (!loaded) {
    log::warn(kTarget, "Config not reloaded, the running configuration is kept: {}",
              loaded.error());
    return std::unexpected(net::error_response(
        500,
        fmt::format("Config not reloaded, the running configuration is kept: {}", loaded.error())));
  }
  config::DaemonConfig& fresh = *loaded;
  const auto state = shared.write();
  ReloadResponse response;
  const std::uint16_t bound_port = state->config.daemon_port;
  if (fresh.daemon_port != bound_port) {
    response.notes.push_back(fmt::format(
        "config daemon port is {} but process is bound to {}; restart serve to apply listen port",
        fresh.daemon_port, bound_port));
    fresh.daemon_port = bound_port;
  }
  fresh.verbose = state->config.verbose;
  state->config = std::move(fresh);

  const config::DaemonConfig& now = state->config;
  log::info(kTarget, "Config reloaded (backend {}:{}, keepalive {}s, auto_load {})",
            now.backend_host, now.backend_port_base, now.keepalive_secs, now.auto_load);
  response.reloaded = true;
  response.daemon_port = now.daemon_port;
  response.backend_host = now.backend_host;
  response.backend_port_base = now.backend_port_base;
  response.keepalive_secs = now.keepalive_secs;
  response.auto_load = now.auto_load;
  response.auto_evict = now.auto_evict;
  response.allow_custom_binaries = now.allow_custom_binaries;
  return response;
}

std::vector<ModelToCheck> loaded_models(const SharedState& shared) {
  const auto state = shared.read();
  std::vector<ModelToCheck> models;
  for (const auto& [key, model] : state->loaded) {
    models.push_back({key, model.process.recipe.path});
  }
  return models;
}

// Whether the back-end still loaded under `key` (if any) serves `recipe` as it is now.
bool unchanged(const SharedState& shared, const std::string& key,
               const engine::recipe::Recipe& recipe) {
  const auto state = shared.read();
  const auto model = state->loaded.find(key);
  return model == state->loaded.end() ||
         engine::recipe::same_backend(model->second.process.recipe, recipe);
}

// Takes the model under `key` out of `loaded` together with its occupancy semaphore;
// nothing when it has left meanwhile.
std::optional<LoadedModel> take_out(const SharedState& shared, const std::string& key) {
  const auto state = shared.write();
  state->occupancy->remove_semaphore(key);
  const auto model = state->loaded.find(key);
  if (model == state->loaded.end()) return std::nullopt;
  LoadedModel taken = std::move(model->second);
  state->loaded.erase(model);
  return taken;
}

// Restarts the model under `key` with `recipe`; the error text when it does not run
// again.
boost::asio::awaitable<std::optional<std::string>> restart(SharedState shared, std::string key,
                                                           engine::recipe::Recipe recipe) {
  std::optional<LoadedModel> old = take_out(shared, key);
  if (!old) co_return "model no longer loaded";
  co_await engine::process::stop_backend(old->process, std::nullopt);
  const auto loaded = co_await ensure_model_loaded(
      shared, recipe.name, util::path_text(recipe.path), RecipePathTrust::AnyFile);
  if (!loaded) co_return loaded.error();
  co_return std::nullopt;
}

// Handles one model; its note, if the event is worth telling.
boost::asio::awaitable<std::optional<std::string>> reload_model(SharedState shared,
                                                                ModelToCheck model) {
  const std::string file_name = recipe_file_name(model.recipe_path);
  const std::string path = util::path_text(model.recipe_path);
  auto recipe = engine::recipe::load_recipe(model.recipe_path);
  if (!recipe) {
    const std::string error = engine::recipe::fmt_engine_error(recipe.error());
    log::warn(kTarget, "Recipe {} could not be re-read during reload: {}", path, error);
    co_return fmt::format("Recipe '{}' could not be re-read ({}); running backend left unchanged",
                          file_name, error);
  }
  if (unchanged(shared, model.key, *recipe)) co_return std::nullopt;

  const std::optional<std::string> failure =
      co_await restart(shared, std::move(model.key), std::move(*recipe));
  if (!failure) co_return fmt::format("Applied recipe changes for {}", file_name);
  log::error(kTarget, "Failed to reload recipe {}: {}", path, *failure);
  co_return fmt::format("Failed to reload recipe {}: {}", file_name, *failure);
}

}  // namespace

boost::asio::awaitable<net::Response> reload(SharedState shared) {
  std::expected<ReloadResponse, net::Response> installed = install_fresh_config(shared);
  if (!installed) co_return std::move(installed.error());
  ReloadResponse& response = *installed;
  co_await reread_all_recipes(shared);
  for (ModelToCheck& model : loaded_models(shared)) {
    std::optional<std::string> note = co_await reload_model(shared, std::move(model));
    if (note) response.notes.push_back(std::move(*note));
  }
  co_return net::json_response(200, nlohmann::ordered_json(response));
}

}  // namespace tesmari::daemon::server
