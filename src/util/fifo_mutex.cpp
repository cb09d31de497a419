#include "util/fifo_mutex.hpp"

namespace tesmari::util {

void FifoMutex::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  ++waiting_;
  turn_passed_.wait(guard, [&] { return turn_ == ticket; });
  --waiting_;
}

bool FifoMutex::try_lock() {
  const std::lock_guard guard(mutex_);
  if (turn_ != next_ticket_) return false;
  ++next_ticket_;
  return true;
}

void FifoMutex::unlock() {
  {
    const std::lock_guard guard(mutex_);
    ++turn_;
  }
  turn_passed_.notify_all();
}

std::size_t FifoMutex::waiting() const {
  const std::lock_guard guard(mutex_);
  return waiting_;
}

}  // namespace tesmari::util
