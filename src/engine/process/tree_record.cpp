#include "engine/process/tree_record.hpp"

#include "platform/process_ledger.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {
namespace {
constexpr std::string_view kTarget = "tesmari::engine::process";
}

std::filesystem::path tree_record_folder(const std::filesystem::path& config_dir) {
  return config_dir / "process-groups";
}

void take_over_tree_record(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return;
  const std::filesystem::path folder = tree_record_folder(*config_dir);
  if (const std::size_t ended = platform::end_abandoned_process_trees(folder)) {
    log::warn(kTarget, "Ended {} process group(s) left running by a daemon that did not shut down",
              ended);
  }
  if (auto recorded = platform::record_process_trees_in(folder); !recorded) {
    log::warn(kTarget, "Cannot record the back-end process groups: {}", recorded.error());
  }
}

}  // namespace tesmari::engine::process
