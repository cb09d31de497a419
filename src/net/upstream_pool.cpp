#include "net/upstream_pool.hpp"

#include <set>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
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
  std::unique_ptr<UpstreamConnection> connection;
  {
    const std::scoped_lock lock(mutex_);
    const auto found = idle_.find(key);
    if (found == idle_.end() || found->second.empty()) return nullptr;
    connection = std::move(found->second.back().connection);
    found->second.pop_back();
  }
  // The watch ends with operation_aborted; a wait, it has taken nothing off the socket.
  boost::system::error_code ignored;
  connection->socket.cancel(ignored);
  return connection;
}

void UpstreamPool::give_back(std::unique_ptr<UpstreamConnection> connection) {
  std::unique_ptr<UpstreamConnection> evicted;
  const std::scoped_lock lock(mutex_);
  const std::uint64_t ticket = ++last_ticket_;
  watch(*connection, ticket);
  Idle& idle = idle_[*connection->pool_key];
  idle.push_back({std::move(connection), ticket});
  if (idle.size() > kMaxIdlePerKey) {
    evicted = std::move(idle.front().connection);
    idle.pop_front();
  }
}

void UpstreamPool::watch(UpstreamConnection& connection, std::uint64_t ticket) {
  connection.socket.async_wait(tcp::socket::wait_read,
                               [this, ticket](const boost::system::error_code& error) {
                                 // Aborted: the connection was taken or closed, and may be gone.
                                 if (error != asio::error::operation_aborted) close_woken(ticket);
                               });
}

void UpstreamPool::close_woken(std::uint64_t ticket) {
  std::unique_ptr<UpstreamConnection> woken;
  const std::scoped_lock lock(mutex_);
  for (auto& [key, idle] : idle_) {
    for (auto entry = idle.begin(); entry != idle.end(); ++entry) {
      if (entry->ticket != ticket) continue;
      woken = std::move(entry->connection);
      idle.erase(entry);
      return;
    }
  }
}

void UpstreamPool::drop(std::uint64_t identity) {
  Closing closing;
  const std::scoped_lock lock(mutex_);
  for (auto key = idle_.begin(); key != idle_.end();) {
    if (key->first.identity != identity) {
      ++key;
      continue;
    }
    for (auto& idle : key->second) closing.push_back(std::move(idle.connection));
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
    for (auto& entry : idle) closing.push_back(std::move(entry.connection));
  }
  idle_.clear();
}

void drop_pooled_connections(std::uint64_t identity) {
  const std::scoped_lock lock(registry().mutex);
  for (UpstreamPool* pool : registry().pools) pool->drop(identity);
}

}  // namespace tesmari::net
