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

// True when nothing has arrived on the idle (non-blocking) socket: no end of stream, no
// bytes, no error.
bool is_quiet(tcp::socket& socket) {
  boost::system::error_code error;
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
    IdleConnection idle;
    {
      const std::scoped_lock lock(mutex_);
      const auto found = idle_.find(key);
      if (found == idle_.end() || found->second.empty()) return nullptr;
      idle = std::move(found->second.back());
      found->second.pop_back();
    }
    if (std::chrono::steady_clock::now() - idle.since < kQuietCheckAfter ||
        is_quiet(idle.connection->socket)) {
      return std::move(idle.connection);
    }
  }
}

void UpstreamPool::give_back(std::unique_ptr<UpstreamConnection> connection) {
  std::unique_ptr<UpstreamConnection> evicted;
  const auto now = std::chrono::steady_clock::now();
  const std::scoped_lock lock(mutex_);
  Idle& idle = idle_[*connection->pool_key];
  idle.push_back({std::move(connection), now});
  if (idle.size() > kMaxIdlePerKey) {
    evicted = std::move(idle.front().connection);
    idle.pop_front();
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
