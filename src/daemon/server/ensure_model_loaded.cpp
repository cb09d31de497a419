/*
 * Turns a model name or a recipe file into the key of a running back-end. The recipe is found
 * first, and a key already in `loaded` is answered without the load lock. Everything else runs
 * under that lock: reuse of an equivalent back-end, memory check, port choice, start, health wait
 * and entry into `loaded`. The load's entry in `loading` doubles as its cancellation signal: once
 * another task removes it, the load ends as cancelled at its next check. The state lock is taken
 * for single steps and released before the waits, so the maps can change between steps.
 */
#include "daemon/server/ensure_model_loaded.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "config/dirs.hpp"
#include "daemon/server/backend_port.hpp"
#include "daemon/server/comfyui_eject.hpp"
#include "daemon/server/load_measurement.hpp"
#include "daemon/server/log_target.hpp"
#include "daemon/server/shared_gpu_probe.hpp"
#include "daemon/server/vram_check.hpp"
#include "engine/process/context_probe.hpp"
#include "engine/process/health_wait.hpp"
#include "engine/process/spawn_backend.hpp"
#include "engine/process/stop_backend.hpp"
#include "engine/recipe/context.hpp"
#include "engine/recipe/fingerprint.hpp"
#include "engine/recipe/load_recipe.hpp"
#include "engine/recipe/same_backend.hpp"
#include "engine/recipe_store.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace asio = boost::asio;
using engine::process::BackendProcess;
using engine::recipe::Recipe;
using LoadResult = std::expected<std::string, std::string>;

namespace {

constexpr std::size_t kStderrExcerptLines = 10;

// Everything a start needs, taken together under one read lock.
struct LoadPlan {
  std::uint16_t port = 0;
  // A copy, so a configuration changed while the back-end starts does not reach this load, and the
  // retry uses the same settings as the first try.
  config::DaemonConfig config;
  std::shared_ptr<log_buffer::LogBuffer> log_buffer;
  std::string host;
};

// The load's entry in `loading`, removed when the load ends, however it ends. Declared
// after the load lock's guard, so the removal happens while the lock is still held.
class LoadingEntry {
 public:
  LoadingEntry(SharedState shared, std::string key)
      : shared_(std::move(shared)), key_(std::move(key)) {}
  // A copy's destructor would remove the key early, and the load would then take itself for
  // cancelled.
  LoadingEntry(const LoadingEntry&) = delete;
  LoadingEntry& operator=(const LoadingEntry&) = delete;
  // Takes the write lock, so the state lock must not be held where this object goes out of scope.
  // After a successful load the key is already gone and nothing happens.
  ~LoadingEntry() { remove_loading(shared_, key_); }

 private:
  SharedState shared_;
  std::string key_;
};

using engine::recipe_store::StoredRecipe;

std::expected<StoredRecipe, std::string> as_load_result(
    std::expected<StoredRecipe, engine::recipe::EngineError> recipe) {
  if (!recipe) return std::unexpected(engine::recipe::fmt_engine_error(recipe.error()));
  return std::move(*recipe);
}

std::expected<StoredRecipe, std::string> as_load_result(
    std::expected<Recipe, engine::recipe::EngineError> recipe) {
  if (!recipe) return std::unexpected(engine::recipe::fmt_engine_error(recipe.error()));
  // The facts are computed before the recipe is moved into its shared pointer below, because the
  // move leaves `*recipe` without its contents.
  auto facts =
      std::make_shared<const engine::recipe::RecipeFacts>(engine::recipe::recipe_facts(*recipe));
  return StoredRecipe{.recipe = std::make_shared<const Recipe>(std::move(*recipe)),
                      .facts = std::move(facts)};
}

// requested_recipe with the recipe shared with the store when the store answers at once.
asio::awaitable<std::expected<StoredRecipe, std::string>> shared_requested_recipe(
    const SharedState& shared, const std::string& model,
    const std::optional<std::string>& recipe_path, RecipePathTrust trust) {
  // Refused before the recipe file is read. The rule concerns given paths only: a model name goes
  // to the store whatever `trust` says.
  if (recipe_path && trust == RecipePathTrust::RecipeDirsOnly &&
      !inside_recipe_dirs(util::utf8_path(*recipe_path), config::recipe_dirs())) {
    co_return std::unexpected(fmt::format(
        "Recipe path '{}' is outside the recipe directories; only a client on this machine "
        "may load it",
        *recipe_path));
  }
  if (!recipe_path) {
    // An empty optional means that the store cannot tell without reading, and the lookup goes on
    // to the pool. A value is final even when it holds an error, which is returned as it is.
    if (auto known = engine::recipe_store::find_without_reading(model)) {
      co_return as_load_result(std::move(*known));
    }
  }
  // On a pool of their own: a request for a model never waits behind listings.
  util::async::BlockingPool& reader = *shared.work().lookups;
  if (recipe_path) {
    const auto read = [&] { return engine::recipe::load_recipe(util::utf8_path(*recipe_path), 0); };
    co_return as_load_result(co_await reader.run(read));
  }
  // A recipe being read by another call is not waited for: the store answers as it was.
  const auto find = [&] { return engine::recipe_store::find_unless_busy(model); };
  co_return as_load_result(co_await reader.run(find));
}

}  // namespace

asio::awaitable<std::expected<Recipe, std::string>> requested_recipe(
    SharedState shared, const std::string& model, const std::optional<std::string>& recipe_path,
    RecipePathTrust trust) {
  auto recipe = co_await shared_requested_recipe(shared, model, recipe_path, trust);
  if (!recipe) co_return std::unexpected(std::move(recipe.error()));
  // Hands out a copy, because the recipe itself is const and may be shared with the store.
  co_return *recipe->recipe;
}

namespace {

// Whether that model is loaded; its last use is then renewed.
bool touch_if_loaded(const SharedState& shared, const std::string& key) {
  // One lock covers the search and the renewal, so the model cannot be removed between them.
  const auto state = shared.read();
  const auto model = state->loaded.find(key);
  if (model == state->loaded.end()) return false;
  touch_model(model->second);
  return true;
}

// The key of a loaded model that serves `recipe`: its own, or the first equivalent one.
std::optional<std::string> reusable_model(const SharedState& shared, const Recipe& recipe,
                                          const std::string& key) {
  auto state = shared.write();
  // The key is looked for again because the load that this call waited behind may have entered it.
  // Of two requests for one new recipe, the first starts the back-end and the second ends here.
  if (state->loaded.contains(key)) {
    touch_model(*state, key);
    return key;
  }
  for (const auto& [loaded_key, model] : state->loaded) {
    if (engine::recipe::same_backend(model.process.recipe, recipe)) {
      log::info(kTarget,
                "Requested recipe '{}' is identical to already-loaded '{}'; reusing backend",
                recipe.name, model.process.recipe.name);
      touch_model(*state, loaded_key);
      // This key differs from the one computed for the requested recipe, so callers must go on
      // with the returned key and not with their own.
      return loaded_key;
    }
  }
  return std::nullopt;
}

std::expected<LoadPlan, std::string> plan_load(const SharedState& shared) {
  const auto state = shared.read();
  // Choosing a port records nothing in the state. The load lock, held by the caller, keeps a
  // second load from choosing before this one has ended.
  auto port = choose_backend_port(*state);
  if (!port) return std::unexpected(std::move(port.error()));
  return LoadPlan{.port = *port,
                  .config = state->config,
                  .log_buffer = state->log_buffer,
                  .host = state->config.backend_host};
}

bool still_loading(const SharedState& shared, const std::string& key) {
  // The answer can be outdated as soon as the lock is released, which is why enter_loaded asks
  // again under the write lock.
  return shared.read()->loading.contains(key);
}

std::string with_stderr_excerpt(std::string text, const std::vector<std::string>& excerpt) {
  // Without lines the text comes back unchanged. With the lines "a" and "b" it gains a blank line,
  // the heading and then both lines, each ended by a newline.
  if (excerpt.empty()) return text;
  text += "\n\nBackend stderr:\n";
  for (const std::string& line : excerpt) {
    text += line;
    text += '\n';
  }
  return text;
}

// Stops a back-end that did not become healthy; the back-ends' last stderr lines, taken
// before the stop (once the output of a back-end that has exited is read to its end).
asio::awaitable<std::vector<std::string>> stop_unhealthy(BackendProcess& process,
                                                         const log_buffer::LogBuffer& buffer) {
  constexpr std::chrono::seconds kLastOutputWait{1};
  // A back-end that still runs keeps its output open, so waiting for the end of it would normally
  // just use up the second.
  if (process.has_exited()) co_await engine::process::wait_output_drained(process, kLastOutputWait);
  // Taken now, so that lines written during the shutdown do not push those about the failure out
  // of the last 10.
  std::vector<std::string> excerpt = buffer.recent_stderr(kStderrExcerptLines);
  co_await engine::process::stop_backend(process, std::nullopt);
  co_return excerpt;
}

void warn_when_clamped(const Recipe& recipe, std::optional<std::uint64_t> runtime_context) {
  const std::optional<std::int64_t> configured = engine::recipe::context_length(recipe);
  // The test for a positive value must come before the cast: a configured -1 would turn into a
  // huge unsigned number and look clamped. With 32768 configured, a runtime context of 16384 warns
  // and one of 40960 does not.
  if (runtime_context && configured && *configured > 0 &&
      *runtime_context < static_cast<std::uint64_t>(*configured)) {
    log::warn(kTarget,
              "Model '{}' context clamped by backend: configured {} in recipe, but backend "
              "allocated {} (max input length)",
              recipe.name, *configured, *runtime_context);
  }
}

// Under the write lock: records the measurement and saves the cache, then replaces the
// load's entry in `loading` by the loaded model. Gives the process back untouched when
// the entry has been taken out meanwhile (the load was cancelled).
std::optional<BackendProcess> enter_loaded(const SharedState& shared, const Recipe& recipe,
                                           const std::string& key, const std::string& fingerprint,
                                           std::uint64_t measured_mb,
                                           std::optional<std::uint64_t> runtime_context,
                                           BackendProcess process) {
  auto state = shared.write();
  // The check and the entry below share one write lock, so a cancellation comes either before
  // them, and the process goes back to be stopped, or after them, when the model already stands in
  // `loaded`.
  if (!state->loading.contains(key)) return process;
  // A measurement of 0 is not recorded, which leaves the cache as it was for this fingerprint.
  if (measured_mb > 0) {
    state->vram_cache.record(fingerprint, recipe.name, measured_mb);
    // A failed save does not fail the load, since the back-end is already healthy.
    if (auto saved = state->vram_cache.save(state->vram_cache_dir); !saved) {
      log::warn(kTarget, "Failed to persist VRAM cache: {}", saved.error().message());
    }
  }
  state->loading.erase(key);
  std::optional<std::int64_t> context;
  if (runtime_context) context = static_cast<std::int64_t>(*runtime_context);
  state->loaded.insert_or_assign(key, LoadedModel{.runtime_context = context,
                                                  .process = std::move(process),
                                                  .upstream = net::UpstreamIdentity(recipe.name),
                                                  .last_used = std::chrono::steady_clock::now()});
  return std::nullopt;
}

// The end of a load whose back-end answered: context probe, measurement, entry.
asio::awaitable<LoadResult> complete_load(SharedState shared, const Recipe& recipe,
                                          const std::string& key, const std::string& fingerprint,
                                          std::uint64_t baseline_mb, BackendProcess process,
                                          GpuProbe& gpus) {
  const std::optional<std::uint64_t> runtime_context =
      co_await engine::process::probe_context(process);
  warn_when_clamped(recipe, runtime_context);
  // Comes before enter_loaded, which takes the process away: the PID is needed here, and the
  // figure is stored in the same locked step as the model.
  const std::uint64_t measured_mb = co_await measure_load_vram_mb(gpus, baseline_mb, process.pid());
  std::optional<BackendProcess> cancelled = enter_loaded(
      shared, recipe, key, fingerprint, measured_mb, runtime_context, std::move(process));
  // A process handed back means that the entry was gone. Its stop is awaited here, after
  // enter_loaded has released the write lock.
  if (cancelled) {
    co_await engine::process::stop_backend(*cancelled, std::nullopt);
    co_return std::unexpected(std::string(kLoadCancelled));
  }
  co_return key;
}

// Steps from the started back-end on: the `loading` entry, the health wait, the ComfyUI
// eject and single retry, and the completion.
asio::awaitable<LoadResult> await_started(SharedState shared, const Recipe& recipe,
                                          const std::string& key, const std::string& fingerprint,
                                          const LoadPlan& plan, std::uint64_t baseline_mb,
                                          BackendProcess process, GpuProbe& gpus) {
  {
    // Entered only after the start, because the PID does not exist earlier; stop_inflight_loads
    // needs it to end the process. The block releases the write lock before the long health wait.
    auto state = shared.write();
    state->loading.insert_or_assign(key, LoadingModel{.recipe = recipe,
                                                      .host = process.host,
                                                      .pid = process.pid(),
                                                      .started = std::chrono::steady_clock::now(),
                                                      .port = process.port});
  }
  const LoadingEntry entry(shared, key);
  log::info(kTarget, "Waiting for model to become healthy...");
  const auto healthy = co_await engine::process::wait_healthy(process, plan.config);
  // A cancellation during the wait is not looked for here, because enter_loaded finds it at the
  // end of complete_load.
  if (healthy) {
    co_return co_await complete_load(shared, recipe, key, fingerprint, baseline_mb,
                                     std::move(process), gpus);
  }
  const std::string failure = engine::recipe::fmt_engine_error(healthy.error());
  const auto excerpt = co_await stop_unhealthy(process, *plan.log_buffer);
  // Without a ComfyUI address there is no memory to ask for, so the first failure is final.
  if (plan.config.comfyui_url.empty()) {
    co_return std::unexpected(with_stderr_excerpt("Model failed to start: " + failure, excerpt));
  }
  // A cancellation ends the back-end's process, which looks like a failed start. Without this
  // check a cancelled load would go on to eject ComfyUI's models and start again.
  if (!still_loading(shared, key)) co_return std::unexpected(std::string(kLoadCancelled));

  log::warn(kTarget, "Model load failed ({}); ejecting ComfyUI models and retrying once.", failure);
  co_await eject_comfyui_models(*shared.work().remote, plan.config.comfyui_url);
  // Asked again because the entry may have been removed while the eject request was running.
  if (!still_loading(shared, key)) co_return std::unexpected(std::string(kLoadCancelled));
  const std::shared_ptr<log_buffer::LogBuffer> log_buffer = shared.read()->log_buffer;
  // The first port is used again: stop_unhealthy has awaited the stop of the first back-end, and
  // the entry in `loading` still names that port.
  auto retry = co_await engine::process::spawn_backend(recipe, plan.config, log_buffer, plan.port,
                                                       plan.host);
  if (!retry) {
    co_return std::unexpected("Model failed to start after ComfyUI eject: " +
                              engine::recipe::fmt_engine_error(retry.error()));
  }
  {
    auto state = shared.write();
    // Replaces the PID of the stopped back-end, so that a later cancellation signals the one now
    // running. An entry that is gone must not be put back, or the cancellation would be lost;
    // enter_loaded then sees it missing and the new back-end is stopped.
    if (auto load = state->loading.find(key); load != state->loading.end()) {
      load->second.pid = retry->pid();
    }
  }
  const auto retried = co_await engine::process::wait_healthy(*retry, plan.config);
  if (retried) {
    co_return co_await complete_load(shared, recipe, key, fingerprint, baseline_mb,
                                     std::move(*retry), gpus);
  }
  const auto retry_excerpt = co_await stop_unhealthy(*retry, *log_buffer);
  co_return std::unexpected(
      with_stderr_excerpt("Model failed to start even after ejecting ComfyUI models: " +
                              engine::recipe::fmt_engine_error(retried.error()),
                          retry_excerpt));
}

// The load of `recipe` from the fast check of its key on: the model key that serves it.
asio::awaitable<LoadResult> load_recipe_model(SharedState shared, const Recipe& recipe,
                                              const engine::recipe::RecipeFacts& facts,
                                              GpuProbe& gpus) {
  const std::string key = model_key(facts);
  if (touch_if_loaded(shared, key)) co_return key;

  // Copying the pointer out releases the state lock before the wait for the load lock, as the lock
  // order demands. Declared before the guard, the pointer also keeps the mutex alive until the
  // guard has unlocked it.
  const std::shared_ptr<util::async::AsyncMutex> load_lock = shared.read()->load_lock;
  const util::async::AsyncMutex::Guard load_guard = co_await load_lock->lock();
  const std::string fingerprint = engine::recipe::recipe_fingerprint(recipe);
  // Comes before the memory check, because a reused back-end needs no further GPU memory and a
  // full GPU must not refuse it.
  if (auto reused = reusable_model(shared, recipe, key)) co_return std::move(*reused);
  if (auto fits = co_await check_vram(shared, recipe, fingerprint, gpus); !fits) {
    co_return std::unexpected(std::move(fits.error()));
  }
  // Taken after the memory check, which can suspend for a while, so that the port and the
  // configuration are recent when the back-end starts.
  auto plan = plan_load(shared);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Read before the start, because a baseline must not contain memory that the new back-end
  // already holds.
  const std::uint64_t baseline_mb = co_await first_gpu_used_mb(gpus);
  log::info(kTarget, "Loading model: {}", recipe.name);
  auto process = co_await engine::process::spawn_backend(recipe, plan->config, plan->log_buffer,
                                                         plan->port, plan->host);
  if (!process) co_return std::unexpected(engine::recipe::fmt_engine_error(process.error()));
  co_return co_await await_started(shared, recipe, key, fingerprint, *plan, baseline_mb,
                                   std::move(*process), gpus);
}

}  // namespace

std::optional<engine::recipe_store::StoredRecipe> loaded_recipe_at_once(
    const SharedState& shared, std::string_view model, engine::recipe_store::Arrival arrival) {
  if (!shared.switches().auto_load) return std::nullopt;
  auto known = engine::recipe_store::find_without_reading(model, arrival);
  // Tested from left to right: the store has an answer, the answer is a recipe, and its key is
  // loaded. Only then is the last use renewed. An equivalent model under another key gives nothing
  // here and is left to reusable_model.
  if (!known || !*known || !touch_if_loaded(shared, model_key(*(*known)->facts))) {
    return std::nullopt;
  }
  return std::move(**known);
}

void remove_loading(const SharedState& shared, std::string_view key) {
  auto state = shared.write();
  // The map's transparent comparison lets find take the string_view directly, and erasing by
  // iterator then needs no std::string.
  if (auto load = state->loading.find(key); load != state->loading.end()) {
    state->loading.erase(load);
  }
}

asio::awaitable<ModelLoadResult> ensure_model_loaded(SharedState shared, std::string model,
                                                     std::optional<std::string> recipe_path,
                                                     RecipePathTrust trust) {
  // The probe lives in the state, which the call's own copy of `shared` keeps.
  SharedGpuProbe& gpus = shared.gpus();
  co_return co_await ensure_model_loaded(shared, std::move(model), std::move(recipe_path), trust,
                                         gpus);
}

asio::awaitable<ModelLoadResult> ensure_model_loaded(SharedState shared, std::string model,
                                                     std::optional<std::string> recipe_path,
                                                     RecipePathTrust trust, GpuProbe& gpus) {
  // Asked before the recipe is looked up, so while loading is off an unknown model gets the same
  // answer as a loaded one.
  if (!shared.read()->config.auto_load) co_return std::unexpected(std::string(kDaemonDown));
  auto recipe = co_await shared_requested_recipe(shared, model, recipe_path, trust);
  if (!recipe) co_return std::unexpected(std::move(recipe.error()));
  // The coroutines below take the recipe and its facts by reference. `recipe` owns both in this
  // frame until they have ended, and only afterwards are its pointers moved into the result.
  auto key = co_await load_recipe_model(std::move(shared), *recipe->recipe, *recipe->facts, gpus);
  if (!key) co_return std::unexpected(std::move(key.error()));
  co_return ServingModel{.key = std::move(*key),
                         .requested = std::move(recipe->recipe),
                         .requested_facts = std::move(recipe->facts)};
}

}  // namespace tesmari::daemon::server
