#include "daemon/server/load_measurement.hpp"

#include <gtest/gtest.h>

#include "support/async_test.hpp"
#include "support/scripted_gpus.hpp"

namespace tesmari::daemon::server {
namespace {

namespace asio = boost::asio;

TEST(MeasuredVram, PrefersTheProcessFigureElseASignificantGrowth) {
  struct Case {
    std::optional<std::uint64_t> process_mb;
    std::uint64_t baseline_mb;
    std::uint64_t after_mb;
    std::uint64_t measured_mb;
  };
  const Case cases[] = {
      {6000, 1000, 9000, 6000},        // the process figure wins
      {0, 1000, 9000, 8000},           // a zero figure counts as none
      {std::nullopt, 1000, 1050, 0},   // 50 MiB of growth is noise
      {std::nullopt, 1000, 1051, 51},  // 51 MiB counts
      {std::nullopt, 9000, 1000, 0},   // memory fell during the load
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measured_vram_mb(c.process_mb, c.baseline_mb, c.after_mb), c.measured_mb);
  }
}

TEST(MeasuredVram, QueriesTheFirstGpuAndTheProcess) {
  test_support::ScriptedGpus gpus;
  gpus.gpus = [] {
    return std::vector{test_support::gpu_with(1000, 7000), test_support::gpu_with(0, 90000)};
  };
  std::vector<std::uint32_t> asked;
  gpus.process_mb = [&](std::uint32_t pid) {
    asked.push_back(pid);
    return std::optional<std::uint64_t>{};
  };
  const auto [baseline, with_pid, without_pid] = test_support::run_async(
      [&](asio::io_context&)
          -> asio::awaitable<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> {
        const std::uint64_t baseline = co_await first_gpu_used_mb(gpus);
        const std::uint64_t with_pid = co_await measure_load_vram_mb(gpus, 2000, 4242);
        const std::uint64_t without_pid = co_await measure_load_vram_mb(gpus, 7000, std::nullopt);
        co_return std::tuple{baseline, with_pid, without_pid};
      });
  EXPECT_EQ(baseline, 7000u);
  EXPECT_EQ(with_pid, 5000u);
  EXPECT_EQ(without_pid, 0u);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{4242});

  test_support::ScriptedGpus no_gpu;
  EXPECT_EQ(test_support::run_async([&](asio::io_context&) { return first_gpu_used_mb(no_gpu); }),
            0u);
}

}  // namespace
}  // namespace tesmari::daemon::server
