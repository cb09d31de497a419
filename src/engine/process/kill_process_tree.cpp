#include "engine/process/kill_process_tree.hpp"

#include "util/log.hpp"

namespace tesmari::engine::process {

void kill_process_tree(std::uint32_t pid, platform::TreeSignal signal) {
  if (!platform::signal_process_tree(pid, signal)) {
    log::debug("tesmari::engine::process", "Not signalling PID {}: no process tree of ours", pid);
  }
}

}  // namespace tesmari::engine::process
