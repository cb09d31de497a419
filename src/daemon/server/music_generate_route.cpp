/*
 * Carries one music request from body to answer in a single coroutine, where each refusal returns
 * before the next, costlier step begins. The key that ensure_model_loaded gives ties the later
 * steps together: it finds the back-end's address, names the model to the poll loop and renews its
 * last use at the end. The state is locked in short scopes, and none of them is open across a
 * co_await. That is why the result's paths are resolved on the pool first and entered under the
 * lock afterwards.
 */
#include "daemon/server/music_generate_route.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/server/acestep_client.hpp"
#include "daemon/server/api_records.hpp"
#include "daemon/server/ensure_model_loaded.hpp"
#include "daemon/server/music_download_urls.hpp"
#include "daemon/server/music_poll_loop.hpp"
#include "daemon/server/request_asker.hpp"
#include "daemon/server/requests.hpp"
#include "engine/recipe/backend_kind.hpp"
#include "net/extract.hpp"
#include "platform/file_system.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/path_text.hpp"

namespace tesmari::daemon::server {
namespace {

// The address of the back-end loaded under `key`, its last use renewed; nothing when it
// is no longer loaded.
std::optional<std::pair<std::string, std::uint16_t>> backend_address(const SharedState& shared,
                                                                     const std::string& key) {
  const auto state = shared.write();
  touch_model(*state, key);
  const auto model = state->loaded.find(key);
  if (model == state->loaded.end()) return std::nullopt;
  // The host is copied out because the entry may be removed as soon as the lock is released on
  // return.
  return std::pair(model->second.process.host, model->second.process.port);
}

// The linked files with links, "." and ".." resolved as far as they exist; a file that
// cannot be resolved is left out. Touches the file system: run it on a pool thread.
std::vector<std::filesystem::path> canonical_files(const std::vector<std::string>& files) {
  std::vector<std::filesystem::path> resolved;
  for (const std::string& file : files) {
    std::error_code error;
    std::filesystem::path path = platform::weakly_canonical(util::utf8_path(file), error);
    if (!error) resolved.push_back(std::move(path));
  }
  return resolved;
}

}  // namespace

boost::asio::awaitable<net::Response> music_generate(SharedState shared, net::Request& request) {
  auto body = co_await net::json_body<MusicGenerateRequest>(request);
  if (!body) co_return std::move(body.error());
  if (!body->input.is_object()) {
    co_return net::error_response(400,
                                  "'input' must be a JSON object matching ACE-Step /release_task");
  }
  // Worked out once and given to both the recipe check and the load, so that a "recipe_path" is
  // held to the same rule in both.
  const RecipePathTrust trust = recipe_path_trust(request.peer());
  const auto recipe = co_await requested_recipe(shared, body->model, body->recipe_path, trust);
  if (!recipe) co_return net::error_response(400, recipe.error());
  if (recipe->backend != engine::recipe::BackendKind::AceStep) {
    co_return net::error_response(400,
                                  "/api/music/generate requires a recipe with backend = 'acestep'");
  }

  const auto loaded = co_await ensure_model_loaded(shared, body->model, body->recipe_path, trust);
  if (!loaded) co_return net::error_response(500, loaded.error());
  // The load holds no lock by now, so another request may have unloaded the model in between; an
  // empty address is therefore an expected case.
  auto backend = backend_address(shared, loaded->key);
  if (!backend) co_return net::error_response(500, "ACE-Step backend disappeared after load");

  AceStepClient client(std::move(backend->first), backend->second);
  auto task_id = co_await client.submit(body->input);
  if (!task_id) co_return net::error_response(502, task_id.error());
  const MusicPollSettings settings =
      music_poll_settings(body->poll_interval_ms, body->wait_timeout_secs);
  auto result = co_await await_music_result(shared, loaded->key, client, *task_id, settings);
  if (!result) co_return std::move(result.error());

  music_download_urls(*result);
  // Lives in the coroutine's frame, so the pool job below can read it by reference while this
  // coroutine waits.
  const std::vector<std::string> files = music_result_files(*result);
  // Not dropped for a client that has gone: its files are noted as returned all the same.
  const std::vector<std::filesystem::path> returned = co_await shared.work().routes->run(
      lane_of(request), [&files] { return canonical_files(files); });
  {
    // Entered before the answer is sent, so that a client following a link at once finds its file
    // already known.
    const auto state = shared.write();
    touch_model(*state, loaded->key);
    for (const std::filesystem::path& file : returned) state->returned_audio_files.add(file);
  }
  // The poll loop received a copy of the task id, so the original can be moved from here.
  const MusicTaskResponse answer{std::move(*task_id), "succeeded", std::move(*result)};
  co_return net::json_response(200, nlohmann::ordered_json(answer));
}

}  // namespace tesmari::daemon::server
