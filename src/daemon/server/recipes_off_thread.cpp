#include "daemon/server/recipes_off_thread.hpp"

#include "util/async/coalesced_run.hpp"

namespace tesmari::daemon::server {

boost::asio::awaitable<void> reread_all_recipes(const SharedState& shared) {
  return shared.work().recipe_reread->run();
}

}  // namespace tesmari::daemon::server
