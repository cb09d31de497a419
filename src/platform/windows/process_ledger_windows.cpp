// The tree record on Windows: nothing to keep. Every tree runs in a job object that
// kills it when its last handle closes (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), and the
// system closes the daemon's handles when the daemon dies, however it dies.
#include "platform/process_ledger.hpp"

namespace tesmari::platform {

TreeSweep end_abandoned_process_trees(const std::filesystem::path&) {
  return {};
}

std::expected<void, std::string> record_process_trees_in(const std::filesystem::path&) {
  return {};
}

}  // namespace tesmari::platform
