#pragma once
// How the recipe table names the machine's GPUs: short names, and the line below the
// table with every GPU's total and free memory.

#include <string>
#include <string_view>
#include <vector>

#include "engine/process/gpu.hpp"

namespace tesmari::cli::list {

// Trimmed; without a leading "NVIDIA GeForce " (else "NVIDIA ") and a trailing " GPU";
// every "SUPER" written "Super". "NVIDIA GeForce RTX 4070 SUPER" gives "RTX 4070 Super".
std::string short_gpu_name(std::string_view name);

// "[{index}] {short name} ({total} GB total, {free} GB free)" per GPU, in list order;
// GB is MiB / 1024 rounded half to even.
std::vector<std::string> format_gpu_entries(const std::vector<engine::process::GpuInfo>& gpus);

// The line printed after the table, with its leading empty line: nothing without a GPU;
// "GPU:" with one GPU's short name and memory; "GPUs:" with every entry joined by " · ".
std::string gpu_line(const std::vector<engine::process::GpuInfo>& gpus);

}  // namespace tesmari::cli::list
