#pragma once
// The machine's NVIDIA GPUs and the GPU memory of one process, from "nvidia-smi".
// Nothing is cached and nothing fails: a missing or failing tool, a tool that runs
// past its time limit (a hung driver) or unreadable output gives no information.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tesmari::engine::process {

struct GpuInfo {
  std::uint32_t index = 0;
  std::string name;
  std::uint64_t memory_total_mb = 0;
  std::uint64_t memory_free_mb = 0;
  std::uint64_t memory_used_mb = 0;

  bool operator==(const GpuInfo&) const = default;
};

inline constexpr std::string_view kNvidiaSmi = "nvidia-smi";
inline constexpr std::chrono::milliseconds kNvidiaSmiLimit{10000};

// The GPU list in the tool's order; empty without usable output.
boost::asio::awaitable<std::vector<GpuInfo>> list_gpus();
// The GPU memory in MiB that the tool attributes to `pid`; nothing for none or zero.
boost::asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(std::uint32_t pid);

// The same queries with the tool's program and time limit given.
boost::asio::awaitable<std::vector<GpuInfo>> list_gpus_using(std::string program,
                                                             std::chrono::milliseconds limit);
boost::asio::awaitable<std::optional<std::uint64_t>> process_vram_mb_using(
    std::uint32_t pid, std::string program, std::chrono::milliseconds limit);

// ---- Parsing of the tool's output ----------------------------------------------------

// One GpuInfo per line of "--query-gpu=index,name,memory.total,memory.free,memory.used
// --format=csv,noheader,nounits" with at least five fields; a field that is not a
// number counts as 0.
std::vector<GpuInfo> parse_gpu_list(std::string_view csv);

// GPU memory by PID, in MiB.
using ProcessVramTable = std::map<std::uint32_t, std::uint64_t>;
// Adds the "Used GPU Memory" lines of "-q -d PIDS" to the PID of the "Process ID" line
// above them, summed over all GPUs.
void add_detailed_report(ProcessVramTable& table, std::string_view report);
// Raises each PID of "--query-compute-apps=pid,used_memory --format=csv,noheader,nounits"
// to its largest row.
void add_compute_apps(ProcessVramTable& table, std::string_view csv);
// The entry of `pid` when the table has one above 0.
std::optional<std::uint64_t> vram_of(const ProcessVramTable& table, std::uint32_t pid);

}  // namespace tesmari::engine::process
