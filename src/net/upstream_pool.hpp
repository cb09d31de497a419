#pragma once
// The idle connections of the upstream client, one pool per io_context: a connection is
// only ever reused on the io_context that it was opened on. Every idle connection is
// watched: a wait for its socket to turn readable stays pending while it is idle, and
// whatever arrives on it then (a byte the back-end wrote unasked, the end of the stream,
// an error) closes it and takes it out of the pool, so that neither bytes meant as an
// earlier request's answer nor a connection the back-end has closed are handed out. The
// wait takes no byte off the socket, so that taking a connection only cancels it; arming
// it costs one event-loop registration. Bytes the back-end writes after the connection is
// taken cannot be told from its answer: the pool only guarantees that none had reached the
// event loop by then. A pool holds at most kMaxIdlePerKey connections of one key and
// forgets them all when its io_context is destroyed.
//
// Threading: safe for concurrent use (an io_context may run on several threads).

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
  static boost::asio::execution_context::id id;

  explicit UpstreamPool(boost::asio::execution_context& context);
  ~UpstreamPool() override;

  // The pool of the io_context behind `executor`.
  static UpstreamPool& of(const boost::asio::any_io_executor& executor);

  // The idle connection for `key` that went idle last, its watch cancelled; null when none.
  std::unique_ptr<UpstreamConnection> take(const UpstreamPoolKey& key);
  // Keeps `connection` idle and watched. REQUIRES: its pool_key is set, its last answer was
  // read to its exact end and nothing is left in its buffer. Beyond kMaxIdlePerKey the
  // oldest one of its key closes.
  void give_back(std::unique_ptr<UpstreamConnection> connection);
  // Closes the idle connections of `identity`.
  void drop(std::uint64_t identity);

 private:
  struct IdleConnection {
    std::unique_ptr<UpstreamConnection> connection;
    // Names the connection's stay in the pool to its watch, which outlives the stay when
    // the connection is taken.
    std::uint64_t ticket = 0;
  };
  // Idle connections of one key in the order they went idle.
  using Idle = std::deque<IdleConnection>;

  // Starts the watch of `connection`, idle under `ticket`.
  void watch(UpstreamConnection& connection, std::uint64_t ticket);
  // Closes the idle connection whose watch saw something arrive, unless it was taken.
  void close_woken(std::uint64_t ticket);
  void shutdown() override;

  std::mutex mutex_;
  // Guarded by mutex_. A key stays (with none idle) until its identity is dropped, so that
  // a connection taken and given back costs no allocation.
  std::map<UpstreamPoolKey, Idle> idle_;
  std::uint64_t last_ticket_ = 0;  // guarded by mutex_
};

// Closes the idle connections of `identity` in the pool of every io_context.
void drop_pooled_connections(std::uint64_t identity);

}  // namespace tesmari::net
