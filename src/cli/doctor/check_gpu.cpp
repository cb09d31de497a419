/*
 * Turns the engine's list of GPUs into one report row: the coroutine fetches the list, and a plain
 * function that runs no program formats it.
 */
#include "cli/doctor/check_gpu.hpp"

#include <string>

#include <fmt/format.h>

#include "cli/fixed_point_text.hpp"

namespace tesmari::cli::doctor {

CheckRow gpu_row(std::span<const engine::process::GpuInfo> gpus) {
  if (gpus.empty()) {
    return CheckRow{"GPU", "no NVIDIA GPU detected (nvidia-smi not found or no GPUs)",
                    CheckLevel::Warn};
  }
  std::string detail;
  for (const engine::process::GpuInfo& gpu : gpus) {
    if (!detail.empty()) detail += ", ";
    // With no decimals, 24564 MB / 1024.0 = 23.99 prints as "24 GB"; dividing by a double keeps
    // the fraction for the rounding.
    detail += fmt::format("{} ({} GB)", gpu.name,
                          fixed_point_text(static_cast<double>(gpu.memory_total_mb) / 1024.0, 0));
  }
  return CheckRow{"GPU", std::move(detail), CheckLevel::Ok};
}

boost::asio::awaitable<CheckRow> check_gpu() {
  const auto gpus = co_await engine::process::list_gpus();
  co_return gpu_row(gpus);
}

}  // namespace tesmari::cli::doctor
