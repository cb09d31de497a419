#pragma once
// The daemon's one way to the GPU queries: every route and load asks here, so that a
// query is made once for the callers that ask while it runs, however many they are; they
// are all woken with its list at once, none waits for another to take it first. The
// GPU list changes rarely, so a listing (GET "/api/recipes") also takes a list made a
// moment ago: a client that polls the recipes causes no more than a query every
// kGpuListReuse. A model load measures memory before and after it starts a back-end and
// polls while evicted models free theirs: it never gets a list that was finished before
// it asked, only the one of a query under way or of a new one.
//
// Safe for concurrent use from any thread; callers resume on their own executors. Destroy
// it only after every query has ended.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/gpu_probe.hpp"
#include "net/one_shot_event.hpp"

namespace tesmari::daemon::server {

// How long a GPU list is reused for listings, from the start of its query.
inline constexpr std::chrono::steady_clock::duration kGpuListReuse = std::chrono::seconds(3);

class SharedGpuProbe final : public GpuProbe {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Queries through `source`; `clock` tells the age of a list.
  explicit SharedGpuProbe(std::shared_ptr<GpuProbe> source,
                          std::chrono::steady_clock::duration reuse = kGpuListReuse,
                          Clock clock = std::chrono::steady_clock::now);

  // For listings: the last list while its query began less than the reuse time ago; else
  // the list of the query under way, or of a new one.
  boost::asio::awaitable<std::vector<engine::process::GpuInfo>> recent_gpus();

  // For measurements: the list of the query under way when asked, or of a new one.
  boost::asio::awaitable<std::vector<engine::process::GpuInfo>> list_gpus() override;
  // The source's answer, asked anew each time (only a load asks, under the load lock).
  boost::asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(std::uint32_t pid) override;

 private:
  struct Reading {
    std::vector<engine::process::GpuInfo> gpus;
    std::chrono::steady_clock::time_point began;
  };
  // A query under way, shared by the callers that ask while it runs.
  struct Query {
    explicit Query(const boost::asio::any_io_executor& executor) : done(executor) {}
    net::OneShotEvent done;  // set when the query has ended, with a list or without
    std::optional<std::vector<engine::process::GpuInfo>> gpus;  // guarded by mutex_
  };
  // A list no older than `max_age` when given, else the list of the query under way, or
  // of a new one.
  boost::asio::awaitable<std::vector<engine::process::GpuInfo>> shared_list(
      std::optional<std::chrono::steady_clock::duration> max_age);
  // Runs `query` through the source: its list, kept as the last; however it ends, its
  // waiters are woken (and ask again when it ended without a list).
  boost::asio::awaitable<std::vector<engine::process::GpuInfo>> run_query(
      std::shared_ptr<Query> query);

  // Constant after construction.
  const std::shared_ptr<GpuProbe> source_;
  const std::chrono::steady_clock::duration reuse_;
  const Clock clock_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<Reading> last_;
  std::shared_ptr<Query> under_way_;
};

}  // namespace tesmari::daemon::server
