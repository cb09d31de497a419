#pragma once
// The idle connections of the upstream client, one pool per io_context: a connection is
// only ever reused on the io_context that it was opened on. Every idle connection is
// watched: a wait for its socket to turn readable stays pending while it is idle, and
// whatever arrives on it then (a byte the back-end wrote unasked, the end of the stream,
// an error) closes it and takes it out of the pool, so that neither bytes meant as an
// earlier request's answer nor a connection the back-end has closed are handed out. The
// wait takes no byte off the socket, so that taking a connection only cancels it; arming
// it costs one event-loop registration. A connection taken is peeked at once more (the
// event loop may not have seen what came last).
//
// Bytes the back-end writes after a connection is taken cannot be told from its answer.
// So a back-end's run that has once sent bytes where no answer was due (on an idle
// connection, or beyond the exact end of an answer) is no longer trusted: its idle
// connections close in every pool, and each later request of the run goes on a new
// connection that closes after its answer. The run's end (UpstreamIdentity) forgets it.
//
// A pool holds at most kMaxIdlePerKey connections of one key and forgets them all when
// its io_context is destroyed.
//
// Threading: safe for concurrent use (an io_context may run on several threads).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

  // The idle connection for `key` that went idle last, its watch cancelled; null when none
  // is left or the run is not trusted. A connection that the back-end has closed meanwhile
  // is closed and the next one tried; one with unasked bytes waiting on it ends the trust
  // in the run (distrust_upstream_run), and none is handed out.
  std::unique_ptr<UpstreamConnection> take(const UpstreamPoolKey& key);
  // Keeps `connection` idle and watched, or closes it when its run is not trusted.
  // REQUIRES: its pool_key is set, its last answer was read to its exact end and nothing
  // is left in its buffer. Beyond kMaxIdlePerKey the oldest one of its key closes.
  void give_back(std::unique_ptr<UpstreamConnection> connection);
  // Closes the idle connections of `identity` and forgets whether it was trusted.
  void drop(std::uint64_t identity);
  // Closes the idle connections of `identity` and keeps none of it from now on.
  void distrust(std::uint64_t identity);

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
  // Closes the idle connection whose watch saw something arrive, unless it was taken, and
  // ends the trust in its run when that was a byte.
  void close_woken(std::uint64_t ticket);
  // Takes the idle connections of `identity` out of the pool. REQUIRES: mutex_ held.
  void take_all(std::uint64_t identity, std::vector<std::unique_ptr<UpstreamConnection>>& out);
  void shutdown() override;

  std::mutex mutex_;
  // Guarded by mutex_. A key stays (with none idle) until its identity is dropped, so that
  // a connection taken and given back costs no allocation.
  std::map<UpstreamPoolKey, Idle> idle_;
  std::uint64_t last_ticket_ = 0;  // guarded by mutex_
  // The runs not trusted, as every pool knows them; guarded by mutex_. Usually empty, so
  // that the look-up of each take and give_back costs next to nothing.
  std::set<std::uint64_t> distrusted_;
};

// Closes the idle connections of `identity` in the pool of every io_context, and forgets
// its name and whether it was trusted (the end of a back-end's run).
void drop_pooled_connections(std::uint64_t identity);

// The name that the warning about the run `identity` gives it (a model's name), until
// drop_pooled_connections.
void name_upstream_run(std::uint64_t identity, std::string name);

// Ends the trust in the run of `key`: bytes came from it where no answer was due. Closes
// its idle connections in every pool, keeps none from then on, and logs one warning for
// the run (the first call; later calls do nothing).
void distrust_upstream_run(const UpstreamPoolKey& key);

}  // namespace tesmari::net
