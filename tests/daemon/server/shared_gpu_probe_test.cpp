#include "daemon/server/shared_gpu_probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/one_shot_event.hpp"
#include "support/async_test.hpp"
#include "support/patience.hpp"
#include "support/scripted_gpus.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;
using engine::process::GpuInfo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A source whose queries are counted and answer with one GPU whose free memory is the
// query's number; while `held` is set, a query waits for `release`.
class CountedGpus final : public GpuProbe {
 public:
  explicit CountedGpus(asio::io_context& context) : release(context.get_executor()) {}

  asio::awaitable<std::vector<GpuInfo>> list_gpus() override {
    const int number = ++queries;
    if (held) co_await release.wait();
    co_return std::vector<GpuInfo>{test_support::gpu_with(static_cast<std::uint64_t>(number))};
  }
  asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(std::uint32_t pid) override {
    co_return pid;
  }

  std::atomic<int> queries = 0;
  bool held = false;
  net::OneShotEvent release;
};

// The free memory of the one GPU a list holds: the number of the query that made it.
std::uint64_t query_of(const std::vector<GpuInfo>& gpus) {
  return gpus.size() == 1 ? gpus.front().memory_free_mb : 0;
}

struct SharedGpuProbeTest : testing::Test {
  asio::io_context context;
  std::shared_ptr<CountedGpus> source = std::make_shared<CountedGpus>(context);
  Clock::time_point now = Clock::now();
  SharedGpuProbe probe{source, kGpuListReuse, [this] { return now; }};

  std::uint64_t recent() {
    return query_of(test_support::run_awaitable(context, probe.recent_gpus()));
  }
  std::uint64_t fresh() {
    return query_of(test_support::run_awaitable(context, probe.list_gpus()));
  }
};

TEST_F(SharedGpuProbeTest, CallersThatAskWhileAQueryRunsShareIt) {
  source->held = true;
  std::vector<std::uint64_t> answers;
  const auto ask = [&](bool for_a_listing) -> asio::awaitable<void> {
    // Two plain awaits: g++ 12 destroys the awaitable of a conditional expression twice.
    std::vector<GpuInfo> gpus;
    if (for_a_listing) {
      gpus = co_await probe.recent_gpus();
    } else {
      gpus = co_await probe.list_gpus();
    }
    answers.push_back(query_of(gpus));
  };
  for (const bool for_a_listing : {true, false, true, false, true}) {
    asio::co_spawn(context, ask(for_a_listing), asio::detached);
  }
  bool released = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        released = co_await test_support::eventually([&] { return source->queries == 1; },
                                                     test_support::kPatience);
        source->release.set();
      },
      asio::detached);
  context.run();
  ASSERT_TRUE(released);
  EXPECT_EQ(answers, std::vector<std::uint64_t>(5, 1));
  EXPECT_EQ(source->queries, 1);
}

// The callers that share a query are woken with its list at once: one whose thread is slow
// to resume it (here, never) holds none of those that asked after it back.
TEST_F(SharedGpuProbeTest, ACallerSlowToResumeHoldsNoOtherBack) {
  source->held = true;
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
  const auto ask = [this](std::optional<std::uint64_t>& answer) -> asio::awaitable<void> {
    answer = query_of(co_await probe.recent_gpus());
  };
  asio::co_spawn(context, ask(first), asio::detached);
  context.poll();  // its query runs
  asio::io_context slow;
  std::optional<std::uint64_t> never;
  asio::co_spawn(slow, ask(never), asio::detached);
  slow.poll();  // it waits for the query
  asio::co_spawn(context, ask(last), asio::detached);
  context.poll();
  source->release.set();
  const auto deadline = Clock::now() + test_support::kPatience;
  while (!last && Clock::now() < deadline) context.run_for(10ms);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 1u) << "a caller waits for another to resume first";
  EXPECT_EQ(source->queries, 1);
}

TEST_F(SharedGpuProbeTest, ListingsReuseAListBrieflyMeasurementsNever) {
  EXPECT_EQ(recent(), 1u);
  now += kGpuListReuse - 1ms;
  EXPECT_EQ(recent(), 1u) << "reused within the reuse time";
  EXPECT_EQ(fresh(), 2u) << "a measurement queries anew";
  EXPECT_EQ(fresh(), 3u);
  now += kGpuListReuse - 1ms;
  EXPECT_EQ(recent(), 3u) << "the last list, however it came";
  now += 1ms;
  EXPECT_EQ(recent(), 4u) << "a list as old as the reuse time is queried again";
  EXPECT_EQ(source->queries, 4);

  EXPECT_EQ(test_support::run_awaitable(context, probe.process_vram_mb(42)), 42u);
}

}  // namespace
}  // namespace tesmari::daemon::server
