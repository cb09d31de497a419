#pragma once
// The one model-load procedure. Every path that needs a model's back-end running (POST
// "/api/load", POST "/api/reload", POST "/api/music/generate", the "/v1" proxy) calls
// ensure_model_loaded and gets the model key of a healthy back-end, or a message that
// it passes on to its client.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/gpu_probe.hpp"
#include "daemon/server/recipe_path_trust.hpp"
#include "daemon/server/shared_state.hpp"
#include "engine/recipe/recipe.hpp"
#include "engine/recipe/recipe_facts.hpp"
#include "engine/recipe_store.hpp"

namespace tesmari::daemon::server {

inline constexpr std::string_view kDaemonDown =
    "tesmari is down; run `tesmari up` to enable model loading";
inline constexpr std::string_view kLoadCancelled = "Model load was cancelled";

// The model that serves a load's caller: its key, and the recipe the caller asked for
// (read once by the load; it differs from the loaded model's own recipe when the
// back-end of an equivalent recipe was reused).
struct ServingModel {
  std::string key;
  std::shared_ptr<const engine::recipe::Recipe> requested;             // never null
  std::shared_ptr<const engine::recipe::RecipeFacts> requested_facts;  // its facts, never null
};
using ModelLoadResult = std::expected<ServingModel, std::string>;

// The recipe that a load of `model` or `recipe_path` would start, read as
// ensure_model_loaded reads it (with the same refusal for `trust` RecipeDirsOnly): the
// store answers an unchanged request at once, a recipe file is read on the daemon's lookup
// pool. Fails with the text for the client.
boost::asio::awaitable<std::expected<engine::recipe::Recipe, std::string>> requested_recipe(
    SharedState shared, const std::string& model, const std::optional<std::string>& recipe_path,
    RecipePathTrust trust);

// Makes sure a healthy back-end runs for the recipe that `model` names (a recipe name,
// a model or part of one, as engine::recipe_store::resolve reads it) or, when
// `recipe_path` is given, for the recipe in that file (`model` is then not used), and
// returns its model key with that recipe: the recipe's own key, or the key of a loaded
// model whose back-end serves the recipe as well (engine::recipe::same_backend).
//
// A model already loaded under its key is returned at once, its last use renewed,
// without waiting for any other load (its health is not asked). Every other call waits
// for the load lock, so loads run one at a time in the order asked and concurrent
// requests for one recipe start one back-end. A load checks the GPU memory through the
// daemon's shared GPU queries (vram_check.hpp, SharedGpuProbe::list_gpus), chooses a port (backend_port.hpp), starts the back-end, waits for
// its health, asks ComfyUI to free memory and tries once more when that fails and
// `comfyui_url` is set, probes the context, measures and caches the GPU memory and
// enters the model in `loaded`.
//
// Fails with the text for the client, logging nothing of it: kDaemonDown while
// auto_load is off (also for a loaded model); the recipe error's text; "Recipe path
// '{path}' is outside the recipe directories; only a client on this machine may load
// it" for `trust` RecipeDirsOnly; a VRAM refusal; kNoFreeBackendPort; the start error's
// text; "Model failed to start: {error}", "Model failed to start after ComfyUI eject:
// {error}" or "Model failed to start even after ejecting ComfyUI models: {error}", the
// first and last followed by "\n\nBackend stderr:\n" and the last 10 back-end stderr
// lines (each ending in "\n") when there are any; kLoadCancelled when an unload,
// auto-load off or shutdown took the load's entry out of `loading` meanwhile (its
// back-end is then stopped, never entered in `loaded`).
//
// The caller holds no lock. The state lock is held only for short steps, never across
// a start, a health wait, a stop, a GPU query or an HTTP request. A recipe file is read
// on a thread of its own, never on the caller's I/O thread; a request whose recipe the
// store already holds unchanged is answered without one. A load should not be
// cancelled midway (a caller that goes away can let it finish in a task of its own);
// if the call is destroyed anyway, its back-end is killed and its entry removed.
boost::asio::awaitable<ModelLoadResult> ensure_model_loaded(SharedState shared, std::string model,
                                                            std::optional<std::string> recipe_path,
                                                            RecipePathTrust trust);

// ensure_model_loaded with the GPU queries given; `gpus` must outlive the call.
boost::asio::awaitable<ModelLoadResult> ensure_model_loaded(SharedState shared, std::string model,
                                                            std::optional<std::string> recipe_path,
                                                            RecipePathTrust trust, GpuProbe& gpus);

// The recipe that ensure_model_loaded(shared, model, std::nullopt, ...) would answer with
// at once, under the recipe's own key (model_key of its facts), found without a
// coroutine: when auto_load is on, the recipe store holds the recipe `model` names
// unchanged and that key is loaded (its last use renewed). Nothing when the load
// procedure has more to do, or fails: ensure_model_loaded then answers. For a request
// that arrived at `arrival`.
std::optional<engine::recipe_store::StoredRecipe> loaded_recipe_at_once(
    const SharedState& shared, std::string_view model, engine::recipe_store::Arrival arrival);

// Takes the LoadingModel under `key` out of `loading` and destroys it (its process is
// not touched); nothing when there is none. Takes the write lock.
void remove_loading(const SharedState& shared, std::string_view key);

}  // namespace tesmari::daemon::server
