#include "daemon/server/recipes_off_thread.hpp"

#include "engine/recipe_store.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<std::vector<engine::recipe::Recipe>> load_all_recipes() {
  util::async::BlockingPool reader(1);
  co_return co_await reader.run([] { return engine::recipe_store::load_all(); });
}

}  // namespace tesmari::daemon::server
