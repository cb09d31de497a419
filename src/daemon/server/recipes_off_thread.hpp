#pragma once
// The recipe store's calls that read recipe files, made on the daemon's route pool
// (blocking_work.hpp), where waiting on the file system holds no I/O thread.

#include <expected>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/request_asker.hpp"
#include "daemon/server/shared_state.hpp"
#include "engine/recipe/recipe.hpp"
#include "engine/recipe_store.hpp"
#include "net/request.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

// `use(recipes)` with every recipe of the store (engine::recipe_store::load_all_refs), run
// with the store's look on the route pool, in the lane of `request`'s connection: for
// answers to `request` whose making grows with the number of recipes. Dropped, without a
// look at the store, when the request's client has gone before its turn comes. The caller
// resumes on its own executor.
template <typename Use>
boost::asio::awaitable<
    std::expected<std::invoke_result_t<Use&, const engine::recipe_store::RecipeRefs&>,
                  util::async::BlockingPool::Dropped>>
with_all_recipes(const SharedState& shared, const net::Request& request, Use use) {
  co_return co_await shared.work().routes->run_for(
      asker_of(request), [&] { return use(*engine::recipe_store::load_all_refs()); });
}

// engine::recipe_store::reread_all, run on the route pool once a re-read that began after
// this call has ended. Calls that come while a re-read runs share the next one.
boost::asio::awaitable<void> reread_all_recipes(const SharedState& shared);

}  // namespace tesmari::daemon::server
