#include "net/upstream_pool.hpp"

#include <set>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>

namespace tesmari::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Closing = std::vector<std::unique_ptr<UpstreamConnection>>;

// Every live pool, so that the end of a back-end's run reaches all of them.
struct PoolRegistry {
  std::mutex mutex;
  std::set<UpstreamPool*> pools;  // guarded by mutex
};

PoolRegistry& registry() {
  static PoolRegistry instance;
  return instance;
}

// True when nothing has arrived on the idle socket: no end of stream, no bytes, no error.
bool is_quiet(tcp::socket& socket) {
  boost::system::error_code error;
  if (!socket.non_blocking()) socket.non_blocking(true, error);  // set once: a system call
  if (error) return false;
  char byte = 0;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
  return error == asio::error::would_block;
}

}  // namespace

asio::execution_context::id UpstreamPool::id;

UpstreamPool::UpstreamPool(asio::execution_context& context)
    : asio::execution_context::service(context) {
  const std::scoped_lock lock(registry().mutex);
  registry().pools.insert(this);
}

UpstreamPool::~UpstreamPool() {
  const std::scoped_lock lock(registry().mutex);
  registry().pools.erase(this);
}

UpstreamPool& UpstreamPool::of(const asio::any_io_executor& executor) {
  return asio::use_service<UpstreamPool>(asio::query(executor, asio::execution::context));
}

std::unique_ptr<UpstreamConnection> UpstreamPool::take(const UpstreamPoolKey& key) {
  for (;;) {
    std::unique_ptr<UpstreamConnection> connection;
    {
      const std::scoped_lock lock(mutex_);
      const auto found = idle_.find(key);
      if (found == idle_.end()) return nullptr;
      const auto newest = std::prev(found->second.end());
      connection = std::move(newest->second);
      found->second.erase(newest);
      if (found->second.empty()) idle_.erase(found);
    }
    auto& socket = connection->stream.socket();
    boost::system::error_code ignored;
    socket.cancel(ignored);  // its watch ends with operation_aborted
    if (is_quiet(socket)) return connection;
  }
}

void UpstreamPool::give_back(std::unique_ptr<UpstreamConnection> connection) {
  std::unique_ptr<UpstreamConnection> evicted;
  const std::scoped_lock lock(mutex_);
  const UpstreamPoolKey& key = *connection->pool_key;
  const std::uint64_t entry = ++last_entry_;
  // The watch starts under the lock: no `take` on another thread can use the socket first.
  connection->stream.socket().async_wait(
      tcp::socket::wait_read, [this, key, entry](const boost::system::error_code& error) {
        if (error != asio::error::operation_aborted) forget(key, entry);
      });
  Idle& idle = idle_[key];
  idle.emplace(entry, std::move(connection));
  if (idle.size() > kMaxIdlePerKey) {
    evicted = std::move(idle.begin()->second);
    idle.erase(idle.begin());
  }
}

void UpstreamPool::forget(const UpstreamPoolKey& key, std::uint64_t entry) {
  std::unique_ptr<UpstreamConnection> closing;
  const std::scoped_lock lock(mutex_);
  const auto found = idle_.find(key);
  if (found == idle_.end()) return;
  const auto connection = found->second.find(entry);
  if (connection == found->second.end()) return;
  closing = std::move(connection->second);
  found->second.erase(connection);
  if (found->second.empty()) idle_.erase(found);
}

void UpstreamPool::drop(std::uint64_t identity) {
  Closing closing;
  const std::scoped_lock lock(mutex_);
  for (auto key = idle_.begin(); key != idle_.end();) {
    if (key->first.identity != identity) {
      ++key;
      continue;
    }
    for (auto& [entry, connection] : key->second) closing.push_back(std::move(connection));
    key = idle_.erase(key);
  }
}

void UpstreamPool::shutdown() {
  {
    const std::scoped_lock lock(registry().mutex);
    registry().pools.erase(this);
  }
  Closing closing;
  const std::scoped_lock lock(mutex_);
  for (auto& [key, idle] : idle_) {
    for (auto& [entry, connection] : idle) closing.push_back(std::move(connection));
  }
  idle_.clear();
}

void drop_pooled_connections(std::uint64_t identity) {
  const std::scoped_lock lock(registry().mutex);
  for (UpstreamPool* pool : registry().pools) pool->drop(identity);
}

}  // namespace tesmari::net
