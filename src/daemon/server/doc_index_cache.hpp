#pragma once
// The documentation index that the recipe list pairs models with: fetched from the two
// documentation sites by the first list request of the daemon and then kept for the life
// of the daemon. A site that could not be read contributes nothing, and that result is
// kept like any other until the daemon restarts.
//
// Safe for concurrent use. Concurrent first requests fetch once: one fetches, the others
// wait for it and share its result. A `get` that ends without storing a result (its task
// cancelled or destroyed) leaves the index unfilled, and the next call fetches. Destroy
// the cache only after every `get` has ended.

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "hf/doc_links/doc_links.hpp"
#include "hf/doc_links/doc_sites.hpp"
#include "util/async/async_mutex.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

class DocIndexCache {
 public:
  explicit DocIndexCache(hf::doc_links::DocSites sites);

  // The sites the index is fetched from, which also tell its entries apart.
  const hf::doc_links::DocSites& sites() const { return sites_; }

  // The vLLM entries followed by the Unsloth entries; fetched on the first call.
  boost::asio::awaitable<std::shared_ptr<const hf::doc_links::DocIndex>> get();

 private:
  std::shared_ptr<const hf::doc_links::DocIndex> filled() const;

  const hf::doc_links::DocSites sites_;
  util::async::BlockingPool pool_;
  util::async::AsyncMutex fill_lock_;  // held by the one request that fetches
  mutable std::mutex mutex_;
  std::shared_ptr<const hf::doc_links::DocIndex> index_;  // guarded by mutex_; null until filled
};

}  // namespace tesmari::daemon::server
