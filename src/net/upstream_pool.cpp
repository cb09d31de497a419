#include "net/upstream_pool.hpp"

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>

#include "util/log.hpp"

namespace tesmari::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kUpstreamPoolLogTarget = "tesmari::net::upstream_pool";

using Closing = std::vector<std::unique_ptr<UpstreamConnection>>;

// Every live pool, so that the end of a back-end's run, or of the trust in it, reaches
// all of them; and what every pool must know of the runs.
struct PoolRegistry {
  std::mutex mutex;
  std::set<UpstreamPool*> pools;               // guarded by mutex
  std::set<std::uint64_t> distrusted;          // guarded by mutex
  std::map<std::uint64_t, std::string> names;  // guarded by mutex
};

PoolRegistry& registry() {
  static PoolRegistry instance;
  return instance;
}

}  // namespace

asio::execution_context::id UpstreamPool::id;

UpstreamPool::UpstreamPool(asio::execution_context& context)
    : asio::execution_context::service(context) {
  const std::scoped_lock lock(registry().mutex, mutex_);
  registry().pools.insert(this);
  distrusted_ = registry().distrusted;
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
      if (distrusted_.contains(key.identity)) return nullptr;
      const auto found = idle_.find(key);
      if (found == idle_.end() || found->second.empty()) return nullptr;
      connection = std::move(found->second.back().connection);
      found->second.pop_back();
    }
    // The watch ends with operation_aborted; a wait, it has taken nothing off the socket.
    boost::system::error_code ignored;
    connection->socket.cancel(ignored);
    switch (connection->unasked()) {
      case UpstreamConnection::Unasked::Nothing:
        return connection;
      case UpstreamConnection::Unasked::Closed:
        continue;
      case UpstreamConnection::Unasked::Bytes:
        connection.reset();
        distrust_upstream_run(key);
        return nullptr;
    }
  }
}

void UpstreamPool::give_back(std::unique_ptr<UpstreamConnection> connection) {
  std::unique_ptr<UpstreamConnection> evicted;
  const std::scoped_lock lock(mutex_);
  if (distrusted_.contains(connection->pool_key->identity)) {
    evicted = std::move(connection);
    return;
  }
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
  {
    const std::scoped_lock lock(mutex_);
    for (auto& [key, idle] : idle_) {
      for (auto entry = idle.begin(); entry != idle.end(); ++entry) {
        if (entry->ticket != ticket) continue;
        woken = std::move(entry->connection);
        idle.erase(entry);
        break;
      }
      if (woken) break;
    }
  }
  // The run is distrusted before the connection closes (at the end of this call), so that
  // whoever sees the close already finds it distrusted.
  if (woken && woken->unasked() == UpstreamConnection::Unasked::Bytes) {
    distrust_upstream_run(*woken->pool_key);
  }
}

void UpstreamPool::take_all(std::uint64_t identity, Closing& out) {
  for (auto key = idle_.begin(); key != idle_.end();) {
    if (key->first.identity != identity) {
      ++key;
      continue;
    }
    for (auto& idle : key->second) out.push_back(std::move(idle.connection));
    key = idle_.erase(key);
  }
}

void UpstreamPool::drop(std::uint64_t identity) {
  Closing closing;
  const std::scoped_lock lock(mutex_);
  take_all(identity, closing);
  distrusted_.erase(identity);
}

void UpstreamPool::distrust(std::uint64_t identity) {
  Closing closing;
  const std::scoped_lock lock(mutex_);
  take_all(identity, closing);
  distrusted_.insert(identity);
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
  registry().distrusted.erase(identity);
  registry().names.erase(identity);
  for (UpstreamPool* pool : registry().pools) pool->drop(identity);
}

void name_upstream_run(std::uint64_t identity, std::string name) {
  const std::scoped_lock lock(registry().mutex);
  registry().names.insert_or_assign(identity, std::move(name));
}

void distrust_upstream_run(const UpstreamPoolKey& key) {
  std::string name;
  {
    const std::scoped_lock lock(registry().mutex);
    if (!registry().distrusted.insert(key.identity).second) return;
    for (UpstreamPool* pool : registry().pools) pool->distrust(key.identity);
    if (const auto named = registry().names.find(key.identity); named != registry().names.end()) {
      name = named->second;
    }
  }
  const std::string who = name.empty()
                              ? fmt::format("The back-end at {}:{}", key.host, key.port)
                              : fmt::format("Model '{}' at {}:{}", name, key.host, key.port);
  log::warn(kUpstreamPoolLogTarget,
            "{} sent bytes where no answer was due; its connections are no longer reused, "
            "each request goes on a new one until it starts again",
            who);
}

}  // namespace tesmari::net
