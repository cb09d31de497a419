#include "daemon/server/blocking_work.hpp"

#include <cstddef>

#include "engine/recipe_store.hpp"
#include "util/async/blocking_pool.hpp"
#include "util/async/coalesced_run.hpp"

namespace tesmari::daemon::server {
namespace {

// Listings take a thread each for as long as they build their answer: two leave the
// worker threads to the I/O however many are asked for.
constexpr std::size_t kRouteThreads = 2;
constexpr std::size_t kLookupThreads = 2;
// The call to another server that a request may cause (ComfyUI's /api/free) comes from a
// load, under the load lock: one at a time. (The documentation index, fetched once for
// the daemon's life, has two threads of its own in DocIndexCache.)
constexpr std::size_t kRemoteThreads = 1;

}  // namespace

BlockingWork new_blocking_work() {
  auto routes = std::make_shared<util::async::BlockingPool>(kRouteThreads);
  auto reread = std::make_shared<util::async::CoalescedRun>(
      routes, util::async::BlockingPool::kSharedLane, [] { engine::recipe_store::reread_all(); });
  return BlockingWork{.routes = std::move(routes),
                      .lookups = std::make_shared<util::async::BlockingPool>(kLookupThreads),
                      .remote = std::make_shared<util::async::BlockingPool>(kRemoteThreads),
                      .recipe_reread = std::move(reread)};
}

}  // namespace tesmari::daemon::server
