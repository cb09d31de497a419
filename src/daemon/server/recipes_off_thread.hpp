#pragma once
// The recipe store's calls that read recipe files, made where waiting on the file system
// holds no I/O thread.

#include <memory>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/recipe/recipe.hpp"
#include "engine/recipe_store.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

// `use(recipes)` with every recipe of the store (engine::recipe_store::load_all_refs), run
// with the store's look on a thread of its own: for answers whose making grows with the
// number of recipes. The caller resumes on its own executor with what `use` returns.
template <typename Use>
boost::asio::awaitable<std::invoke_result_t<Use&, const engine::recipe_store::RecipeRefs&>>
with_all_recipes(Use use) {
  util::async::BlockingPool pool(1);
  co_return co_await pool.run([&] { return use(*engine::recipe_store::load_all_refs()); });
}

// engine::recipe_store::reread_all, run on a thread of its own.
boost::asio::awaitable<void> reread_all_recipes();

}  // namespace tesmari::daemon::server
