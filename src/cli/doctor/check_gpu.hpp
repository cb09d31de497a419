#pragma once
// The doctor's "GPU" row: the NVIDIA GPUs that nvidia-smi reports.

#include <span>

#include <boost/asio/awaitable.hpp>

#include "cli/doctor/check_row.hpp"
#include "engine/process/gpu.hpp"

namespace tesmari::cli::doctor {

// "A (24 GB), B (8 GB)" at Ok (whole gibibytes, an exact half to the even neighbour);
// a Warn row when there is no GPU.
CheckRow gpu_row(std::span<const engine::process::GpuInfo> gpus);

boost::asio::awaitable<CheckRow> check_gpu();

}  // namespace tesmari::cli::doctor
