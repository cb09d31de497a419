#include "daemon/server/recipes_off_thread.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<void> reread_all_recipes() {
  util::async::BlockingPool reader(1);
  co_await reader.run([] { engine::recipe_store::reread_all(); });
}

}  // namespace tesmari::daemon::server
