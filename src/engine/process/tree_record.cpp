#include "engine/process/tree_record.hpp"

#include "engine/process/log_target.hpp"
#include "platform/process_ledger.hpp"
#include "util/log.hpp"

namespace tesmari::engine::process {

std::filesystem::path tree_record_folder(const std::filesystem::path& config_dir) {
  return config_dir / "process-groups";
}

void record_own_trees(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return;
  auto recorded = platform::record_process_trees_in(tree_record_folder(*config_dir));
  if (!recorded)
    log::warn(kTarget, "Cannot record the back-end process groups: {}", recorded.error());
}

void end_abandoned_trees(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return;
  const platform::TreeSweep sweep =
      platform::end_abandoned_process_trees(tree_record_folder(*config_dir));
  for (const std::string& skipped : sweep.skipped)
    log::warn(kTarget, "Skipped the process-group record {}", skipped);
  if (sweep.ended > 0) {
    log::warn(kTarget, "Ended {} process group(s) left running by a daemon that did not shut down",
              sweep.ended);
  }
}

}  // namespace tesmari::engine::process
