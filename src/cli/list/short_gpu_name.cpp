/*
 * Shortens GPU names and formats the memory line that closes the table. gpu_line leaves out the
 * index for a single GPU and otherwise joins the entries of format_gpu_entries; both take their
 * wording from memory_text, so the two forms stay alike.
 */
#include "cli/list/short_gpu_name.hpp"

#include <fmt/format.h>

#include "cli/list/styles.hpp"
#include "cli/fixed_point_text.hpp"
#include "util/utf8.hpp"

namespace tesmari::cli::list {
namespace {

// 24564 MiB is about 23.99 and prints as "24".
std::string gigabytes(std::uint64_t mebibytes) {
  return fixed_point_text(static_cast<double>(mebibytes) / 1024.0, 0);
}

std::string memory_text(const engine::process::GpuInfo& gpu) {
  return fmt::format("{} ({} GB total, {} GB free)", short_gpu_name(gpu.name),
                     gigabytes(gpu.memory_total_mb), gigabytes(gpu.memory_free_mb));
}

}  // namespace

std::string short_gpu_name(std::string_view name) {
  std::string_view text = util::trim_white_space(name);
  // The longer prefix is tested first, since the shorter one also matches and would leave
  // "GeForce" in the name. 15 and 7 are the prefix lengths, blanks included.
  if (text.starts_with("NVIDIA GeForce ")) {
    text.remove_prefix(15);
  } else if (text.starts_with("NVIDIA ")) {
    text.remove_prefix(7);
  }
  if (text.ends_with(" GPU")) text.remove_suffix(4);
  std::string result(text);
  // The search resumes at the replaced word, which no longer matches in its new spelling, so the
  // loop moves on and ends.
  for (auto at = result.find("SUPER"); at != std::string::npos; at = result.find("SUPER", at)) {
    result.replace(at, 5, "Super");
  }
  return result;
}

std::vector<std::string> format_gpu_entries(const std::vector<engine::process::GpuInfo>& gpus) {
  std::vector<std::string> entries;
  entries.reserve(gpus.size());
  for (const auto& gpu : gpus) entries.push_back(fmt::format("[{}] {}", gpu.index, memory_text(gpu)));
  return entries;
}

std::string gpu_line(const std::vector<engine::process::GpuInfo>& gpus) {
  if (gpus.empty()) return {};
  if (gpus.size() == 1) return fmt::format("\n{}GPU:{} {}\n", kBold, kReset, memory_text(gpus[0]));
  return fmt::format("\n{}GPUs:{} {}\n", kBold, kReset, fmt::join(format_gpu_entries(gpus), " · "));
}

}  // namespace tesmari::cli::list
