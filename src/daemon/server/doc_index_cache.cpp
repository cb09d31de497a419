#include "daemon/server/doc_index_cache.hpp"

#include <utility>

namespace tesmari::daemon::server {

using hf::doc_links::DocIndex;
using Clock = std::chrono::steady_clock;

// One thread per site: the two sites are fetched concurrently.
DocIndexCache::DocIndexCache(hf::doc_links::DocSites sites, Clock::duration retry_interval)
    : sites_(std::move(sites)), retry_interval_(retry_interval), pool_(2) {}

DocIndexCache::Lookup DocIndexCache::look_up() {
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (index_ && !(retry_at_ && now >= *retry_at_)) return Lookup{index_, fetches_};
  // This request fetches again; the next retry is put off at once, so that the requests
  // meanwhile answer with the index there is instead of waiting for this fetch.
  if (index_) retry_at_ = now + retry_interval_;
  return Lookup{nullptr, fetches_};
}

void DocIndexCache::keep_fetched(hf::doc_links::DocIndexes fetched) {
  if (fetched.vllm_complete || !sites_index_.vllm_complete) {
    sites_index_.vllm = std::move(fetched.vllm);
    sites_index_.vllm_complete = fetched.vllm_complete;
  }
  if (fetched.unsloth_complete || !sites_index_.unsloth_complete) {
    sites_index_.unsloth = std::move(fetched.unsloth);
    sites_index_.unsloth_complete = fetched.unsloth_complete;
  }
}

boost::asio::awaitable<std::shared_ptr<const DocIndex>> DocIndexCache::get() {
  const Lookup found = look_up();
  if (found.index) co_return found.index;
  const auto fill_guard = co_await fill_lock_.lock();
  {
    // A fetch that ended while this request waited is its answer.
    const std::lock_guard lock(mutex_);
    if (fetches_ != found.fetches) co_return index_;
  }

  keep_fetched(co_await hf::doc_links::load_doc_indexes(pool_, sites_));
  DocIndex joined = sites_index_.vllm;
  joined.insert(joined.end(), sites_index_.unsloth.begin(), sites_index_.unsloth.end());
  auto index = std::make_shared<const DocIndex>(std::move(joined));
  const bool complete = sites_index_.vllm_complete && sites_index_.unsloth_complete;
  const std::lock_guard lock(mutex_);
  index_ = index;
  retry_at_ = complete ? std::nullopt : std::optional(Clock::now() + retry_interval_);
  ++fetches_;
  co_return index;
}

}  // namespace tesmari::daemon::server
