#pragma once
// The idle connections of the upstream client, one pool per io_context: a connection is
// only ever reused on the io_context that it was opened on. An idle connection is watched
// for readability, and one that the back-end closes (or writes to unasked) is dropped at
// once. A pool holds at most kMaxIdlePerKey connections of one key and forgets them all
// when its io_context is destroyed.
//
// Threading: safe for concurrent use (an io_context may run on several threads).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include "net/upstream_connection.hpp"

namespace tesmari::net {

class UpstreamPool final : public boost::asio::execution_context::service {
 public:
  static constexpr std::size_t kMaxIdlePerKey = 64;
  static boost::asio::execution_context::id id;

  explicit UpstreamPool(boost::asio::execution_context& context);
  ~UpstreamPool() override;

  // The pool of the io_context behind `executor`.
  static UpstreamPool& of(const boost::asio::any_io_executor& executor);

  // The idle connection for `key` that went idle last and is still quiet; null when none.
  std::unique_ptr<UpstreamConnection> take(const UpstreamPoolKey& key);
  // Keeps `connection` (whose pool_key is set, whose last answer was read to its end)
  // idle and watched; beyond kMaxIdlePerKey the oldest one of its key closes.
  void give_back(std::unique_ptr<UpstreamConnection> connection);
  // Closes the idle connections of `identity`.
  void drop(std::uint64_t identity);

 private:
  // Idle connections of one key by the order they went idle (their entry number).
  using Idle = std::map<std::uint64_t, std::unique_ptr<UpstreamConnection>>;

  void shutdown() override;
  void forget(const UpstreamPoolKey& key, std::uint64_t entry);

  std::mutex mutex_;
  std::map<UpstreamPoolKey, Idle> idle_;  // guarded by mutex_; no key with none idle
  std::uint64_t last_entry_ = 0;          // guarded by mutex_
};

// Closes the idle connections of `identity` in the pool of every io_context.
void drop_pooled_connections(std::uint64_t identity);

}  // namespace tesmari::net
