#pragma once
// The idle connections of the upstream client, one pool per io_context: a connection is
// only ever reused on the io_context that it was opened on. Idle connections cost no
// system call: one that has been idle for kQuietCheckAfter or longer is checked when taken
// (a back-end that closed it, or wrote to it unasked, gets it dropped); one taken sooner is
// used as it is, and the client sends its request once more on a new connection when the
// back-end had closed it. A pool holds at most kMaxIdlePerKey connections of one key and
// forgets them all when its io_context is destroyed.
//
// Threading: safe for concurrent use (an io_context may run on several threads).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
  static constexpr std::chrono::milliseconds kQuietCheckAfter{1000};
  static boost::asio::execution_context::id id;

  explicit UpstreamPool(boost::asio::execution_context& context);
  ~UpstreamPool() override;

  // The pool of the io_context behind `executor`.
  static UpstreamPool& of(const boost::asio::any_io_executor& executor);

  // The idle connection for `key` that went idle last (checked to be still quiet when it
  // has been idle for a while); null when none.
  std::unique_ptr<UpstreamConnection> take(const UpstreamPoolKey& key);
  // Keeps `connection` (whose pool_key is set, whose last answer was read to its end)
  // idle; beyond kMaxIdlePerKey the oldest one of its key closes.
  void give_back(std::unique_ptr<UpstreamConnection> connection);
  // Closes the idle connections of `identity`.
  void drop(std::uint64_t identity);

 private:
  struct IdleConnection {
    std::unique_ptr<UpstreamConnection> connection;
    std::chrono::steady_clock::time_point since;
  };
  // Idle connections of one key in the order they went idle.
  using Idle = std::deque<IdleConnection>;

  void shutdown() override;

  std::mutex mutex_;
  // Guarded by mutex_. A key stays (with none idle) until its identity is dropped, so that
  // a connection taken and given back costs no allocation.
  std::map<UpstreamPoolKey, Idle> idle_;
};

// Closes the idle connections of `identity` in the pool of every io_context.
void drop_pooled_connections(std::uint64_t identity);

}  // namespace tesmari::net
