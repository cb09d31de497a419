/*
 * Runs the NVIDIA tool and turns its text output into a GPU list or the memory use of one process.
 * Parsing is separate from running, so the parsers work on plain text. For a process, two reports
 * are merged into one table by PID: the detailed report adds up amounts, then the compute-apps
 * list can only raise them. That order matters, since the adding step would count a figure already
 * in the table twice.
 */
#include "engine/process/gpu.hpp"

#include <algorithm>
#include <charconv>

#include "util/text_lines.hpp"
#include "engine/process/tool_runner.hpp"
#include "util/utf8.hpp"

namespace tesmari::engine::process {
namespace asio = boost::asio;
namespace {

constexpr std::string_view kProcessId = "Process ID";
constexpr std::string_view kUsedMemory = "Used GPU Memory";

// A decimal number of digits only, in range; anything else (a sign, a unit, "[N/A]")
// is not a number.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  // The empty check is needed because all_of is true for an empty text.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars reports overflow as an error, so "4294967296" is no number for a 32-bit type.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t comma = line.find(',');
    // For the last field comma is npos and substr takes the whole rest. An empty line gives one
    // empty field, so the result is never empty.
    fields.push_back(util::trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// The text behind `label`, without the ':' and ' ' that separate it.
std::string_view value_after(std::string_view line, std::string_view label) {
  // The line must start with the label, as the callers check first; substr throws when the label
  // is longer than the line.
  std::string_view rest = line.substr(label.size());
  // With only separators left the search gives npos; min turns that into the full length, since
  // removing more than the view holds is undefined. "Process ID : 1234" yields "1234".
  rest.remove_prefix(std::min(rest.find_first_not_of(": "), rest.size()));
  return rest;
}

// The tool's standard output, decoded, when it ran and exited with status 0.
asio::awaitable<std::optional<std::string>> query(std::string program,
                                                  std::vector<std::string> args,
                                                  std::chrono::milliseconds limit) {
  auto result = co_await run_tool(std::move(program), std::move(args), limit);
  if (!result || !result->status.success()) co_return std::nullopt;
  co_return util::to_valid_utf8(result->stdout_bytes);
}

}  // namespace

std::vector<GpuInfo> parse_gpu_list(std::string_view csv) {
  std::vector<GpuInfo> gpus;
  for (std::string_view line : util::split_lines(csv)) {
    const auto fields = split_fields(line);
    // Shorter lines, such as blank ones or messages, are skipped; fields after the fifth are
    // ignored.
    if (fields.size() < 5) continue;
    // A field that is not a number becomes 0 instead of dropping the GPU, so "[N/A]" as memory
    // shows as 0.
    gpus.push_back(GpuInfo{parse_number<std::uint32_t>(fields[0]).value_or(0),
                           std::string(fields[1]),
                           parse_number<std::uint64_t>(fields[2]).value_or(0),
                           parse_number<std::uint64_t>(fields[3]).value_or(0),
                           parse_number<std::uint64_t>(fields[4]).value_or(0)});
  }
  return gpus;
}

void add_detailed_report(ProcessVramTable& table, std::string_view report) {
  // The process that the following memory lines belong to; none until a PID has been read.
  std::optional<std::uint32_t> current_pid;
  for (std::string_view raw : util::split_lines(report)) {
    const std::string_view line = util::trim(raw);
    if (line.size() < kProcessId.size()) continue;
    if (line.starts_with(kProcessId)) {
      // An unreadable PID clears the current one, so the memory lines after it are not credited to
      // the previous process.
      current_pid = parse_number<std::uint32_t>(value_after(line, kProcessId));
    } else if (current_pid && line.starts_with(kUsedMemory)) {
      const std::string_view value = value_after(line, kUsedMemory);
      // Cuts the unit off, "512 MiB" to "512", because parse_number accepts digits only.
      const std::string_view number = value.substr(0, value.find_first_of(" \t"));
      // Repeated entries of one PID are summed: 100 MiB and 250 MiB give 350.
      if (auto mib = parse_number<std::uint64_t>(number)) table[*current_pid] += *mib;
    }
  }
}

void add_compute_apps(ProcessVramTable& table, std::string_view csv) {
  for (std::string_view line : util::split_lines(csv)) {
    const auto fields = split_fields(line);
    if (fields.size() < 2) continue;
    const auto pid = parse_number<std::uint32_t>(fields[0]);
    const auto mib = parse_number<std::uint64_t>(fields[1]);
    if (!pid || !mib) continue;
    // The larger figure wins, without adding: 350 in the table and 300 here stays 350, while 400
    // here replaces it. Several rows for one PID likewise leave the largest.
    auto [entry, inserted] = table.try_emplace(*pid, *mib);
    if (!inserted) entry->second = std::max(entry->second, *mib);
  }
}

std::optional<std::uint64_t> vram_of(const ProcessVramTable& table, std::uint32_t pid) {
  const auto entry = table.find(pid);
  // A recorded 0 is answered like an unlisted process, so callers get either a positive amount or
  // nothing.
  if (entry == table.end() || entry->second == 0) return std::nullopt;
  return entry->second;
}

asio::awaitable<std::vector<GpuInfo>> list_gpus_using(std::string program,
                                                      std::chrono::milliseconds limit) {
  std::vector<std::string> args{"--query-gpu=index,name,memory.total,memory.free,memory.used",
                                "--format=csv,noheader,nounits"};
  auto csv = co_await query(std::move(program), std::move(args), limit);
  // A failed run and a machine without GPUs look the same to the caller: an empty list.
  co_return csv ? parse_gpu_list(*csv) : std::vector<GpuInfo>{};
}

asio::awaitable<std::optional<std::uint64_t>> process_vram_mb_using(
    std::uint32_t pid, std::string program, std::chrono::milliseconds limit) {
  ProcessVramTable table;
  std::vector<std::string> report_args{"-q", "-d", "PIDS"};
  // Must come before the compute-apps query: with 300 already in the table, adding 350 would give
  // 650 instead of 350. program is copied because the second query needs it too.
  if (auto report = co_await query(program, std::move(report_args), limit)) {
    add_detailed_report(table, *report);
  }
  std::vector<std::string> apps_args{"--query-compute-apps=pid,used_memory",
                                     "--format=csv,noheader,nounits"};
  // Runs even when the first query failed, so one working report is enough; each run gets the full
  // limit.
  if (auto csv = co_await query(program, std::move(apps_args), limit))
    add_compute_apps(table, *csv);
  co_return vram_of(table, pid);
}

asio::awaitable<std::vector<GpuInfo>> list_gpus() {
  co_return co_await list_gpus_using(std::string(kNvidiaSmi), kNvidiaSmiLimit);
}

asio::awaitable<std::optional<std::uint64_t>> process_vram_mb(std::uint32_t pid) {
  co_return co_await process_vram_mb_using(pid, std::string(kNvidiaSmi), kNvidiaSmiLimit);
}

}  // namespace tesmari::engine::process
