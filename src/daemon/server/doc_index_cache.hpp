#pragma once
// The documentation index that the recipe list pairs models with: fetched from the two
// documentation sites by the first list request of the daemon and then kept for the life
// of the daemon. A site that could not be read contributes nothing for the moment: the
// first request after kDocIndexRetryInterval fetches it again (a daemon started during a
// network gap gets its links once the network is back), and a site that was read whole
// is kept.
//
// Safe for concurrent use. Concurrent first requests fetch once: one fetches, the others
// wait for it and share its result. While a site is fetched again the other requests
// keep the index there is. A `get` that ends without storing a result (its task
// cancelled or destroyed) leaves the index as it was, and a later call fetches. Destroy
// the cache only after every `get` has ended.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "hf/doc_links/doc_index.hpp"
#include "hf/doc_links/doc_links.hpp"
#include "hf/doc_links/doc_sites.hpp"
#include "util/async/async_mutex.hpp"
#include "util/async/blocking_pool.hpp"

namespace tesmari::daemon::server {

// How long an index that lacks a site is served before a request fetches again.
inline constexpr std::chrono::steady_clock::duration kDocIndexRetryInterval =
    std::chrono::minutes(1);

class DocIndexCache {
 public:
  explicit DocIndexCache(
      hf::doc_links::DocSites sites,
      std::chrono::steady_clock::duration retry_interval = kDocIndexRetryInterval);

  // The sites the index is fetched from, which also tell its entries apart.
  const hf::doc_links::DocSites& sites() const { return sites_; }

  // The vLLM entries followed by the Unsloth entries; fetched on the first call, and
  // again when a site was missing and the retry interval has passed.
  boost::asio::awaitable<std::shared_ptr<const hf::doc_links::DocIndex>> get();

 private:
  // What a request finds: the index to answer with, or none when it must fetch (or wait
  // for the fetch under way), with the number of fetches ended so far.
  struct Lookup {
    std::shared_ptr<const hf::doc_links::DocIndex> index;
    std::uint64_t fetches = 0;
  };
  Lookup look_up();
  // Keeps the sites of `fetched` that were read whole, or that were missing before too.
  void keep_fetched(hf::doc_links::DocIndexes fetched);

  // Constant after construction.
  const hf::doc_links::DocSites sites_;
  const std::chrono::steady_clock::duration retry_interval_;

  util::async::BlockingPool pool_;
  util::async::AsyncMutex fill_lock_;  // held by the one request that fetches
  // Guarded by fill_lock_: the sites as last kept.
  hf::doc_links::DocIndexes sites_index_{{}, {}, false, false};
  std::mutex mutex_;
  // Guarded by mutex_.
  std::shared_ptr<const hf::doc_links::DocIndex> index_;  // null until the first fetch ends
  std::optional<std::chrono::steady_clock::time_point> retry_at_;  // set while a site is missing
  std::uint64_t fetches_ = 0;
};

}  // namespace tesmari::daemon::server
