#include "daemon/server/doc_index_cache.hpp"

#include <iterator>
#include <utility>

#include "hf/doc_links/doc_index.hpp"

namespace tesmari::daemon::server {

using hf::doc_links::DocIndex;

// One thread per site: the two sites are fetched concurrently.
DocIndexCache::DocIndexCache(hf::doc_links::DocSites sites) : sites_(std::move(sites)), pool_(2) {}

std::shared_ptr<const DocIndex> DocIndexCache::filled() const {
  const std::lock_guard lock(mutex_);
  return index_;
}

boost::asio::awaitable<std::shared_ptr<const DocIndex>> DocIndexCache::get() {
  if (auto index = filled()) co_return index;
  const auto fill_guard = co_await fill_lock_.lock();
  if (auto index = filled()) co_return index;

  hf::doc_links::DocIndexes fetched = co_await hf::doc_links::load_doc_indexes(pool_, sites_);
  DocIndex joined = std::move(fetched.vllm);
  joined.insert(joined.end(), std::make_move_iterator(fetched.unsloth.begin()),
                std::make_move_iterator(fetched.unsloth.end()));
  auto index = std::make_shared<const DocIndex>(std::move(joined));
  const std::lock_guard lock(mutex_);
  index_ = index;
  co_return index;
}

}  // namespace tesmari::daemon::server
