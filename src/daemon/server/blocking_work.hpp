#pragma once
// The daemon's threads for blocking calls: a few pools of fixed size, made with its state
// and kept for its life, that every route and task shares. No request makes a thread of
// its own: however many requests come, these threads are all that run their blocking
// work, the rest waits in the pools' queues, and a route's job whose client has gone by
// its turn is dropped there (client_left.hpp).
//
// Constant after construction; the pools are safe for concurrent use.

#include <memory>

namespace tesmari::util::async {
class BlockingPool;
class CoalescedRun;
}  // namespace tesmari::util::async

namespace tesmari::daemon::server {

struct BlockingWork {
  // Short jobs of the API routes, whose cost grows with the number of recipes or the size
  // of a file: recipe listings and lookups, the plug-in entry's file, the paths and pieces
  // of audio files, re-reads of every recipe.
  std::shared_ptr<util::async::BlockingPool> routes;
  // Recipe reads of requests that name a model (proxied requests, loads), so that a chat
  // never waits for a thread behind listings.
  std::shared_ptr<util::async::BlockingPool> lookups;
  // Calls to other servers, which may last their whole time-out of many seconds, so that
  // they never hold a thread of the short jobs.
  std::shared_ptr<util::async::BlockingPool> remote;
  // engine::recipe_store::reread_all on `routes`, shared by the reloads that come while
  // one runs.
  std::shared_ptr<util::async::CoalescedRun> recipe_reread;
};

// The pools, their threads started.
BlockingWork new_blocking_work();

}  // namespace tesmari::daemon::server
