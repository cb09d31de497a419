/*
 * Sorts a size estimate into one of three bands of a GPU's total memory and formats the result;
 * free memory is shown but does not affect the verdict.
 */
#include "cli/show/gpu_fit.hpp"

#include <fmt/format.h>

#include "cli/fixed_point_text.hpp"

namespace tesmari::cli::show {
namespace {

double gibibytes(std::uint64_t mebibytes) { return static_cast<double>(mebibytes) / 1024.0; }

}  // namespace

GpuFit gpu_fit(double estimate_gb, double total_gb) {
  // For a total of 24 the first bound is 19.2: 19 fits comfortably, 22 is tight and 25 does not
  // fit.
  if (estimate_gb <= 0.8 * total_gb) return {"✓", "fits comfortably"};
  if (estimate_gb <= total_gb) return {"⚠", "tight fit"};
  return {"✗", "does NOT fit"};
}

std::string gpu_fit_line(const engine::process::GpuInfo& gpu, double estimate_gb) {
  const double total = gibibytes(gpu.memory_total_mb);
  return fmt::format("  {} {} ({} GB total, {} GB free)", gpu_fit(estimate_gb, total).symbol,
                     gpu.name, fixed_point_text(total, 0),
                     fixed_point_text(gibibytes(gpu.memory_free_mb), 0));
}

}  // namespace tesmari::cli::show
