#pragma once
// Whether a model of an estimated size fits a GPU, judged against the GPU's total memory.

#include <string>
#include <string_view>

#include "engine/process/gpu.hpp"

namespace tesmari::cli::show {

struct GpuFit {
  std::string_view symbol;   // "✓", "⚠" or "✗"
  std::string_view verdict;  // "fits comfortably", "tight fit" or "does NOT fit"
};

// ✓ up to 0.8 of the total GiB (equality included), ⚠ up to the total, ✗ above it.
GpuFit gpu_fit(double estimate_gb, double total_gb);

// "  {symbol} {name} ({total} GB total, {free} GB free)" with the GiB rounded half to even
// and no line feed.
std::string gpu_fit_line(const engine::process::GpuInfo& gpu, double estimate_gb);

}  // namespace tesmari::cli::show
