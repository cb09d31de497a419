#include "support/test_ports.hpp"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"

namespace tesmari::test_support {

namespace {

// Blocks reserved at a time: one call of the script serves several tests of a process
// that runs the whole suite.
constexpr int kBlocksPerReservation = 4;

std::uint16_t reserve_blocks() {
  ChildProcess script({std::string(TESMARI_SOURCE_DIR) + "/tests/support/port_blocks.py", "--for",
                       std::to_string(getpid()), "--blocks",
                       std::to_string(kBlocksPerReservation)});
  const std::string output = script.read_rest();
  if (script.wait() != 0) throw std::runtime_error("no test ports: " + output);
  return static_cast<std::uint16_t>(std::stoul(output));
}

}  // namespace

std::uint16_t closed_port() {
  static std::mutex mutex;
  static std::uint32_t next = 0;
  static std::uint32_t end = 0;
  std::lock_guard lock(mutex);
  if (next == end) {
    next = reserve_blocks();
    end = next + kBlocksPerReservation * kPortRoom;  // the script's blocks are kPortRoom ports each
  }
  const std::uint32_t port = next;
  next += kPortRoom;
  return static_cast<std::uint16_t>(port);
}

}  // namespace tesmari::test_support
