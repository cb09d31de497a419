/*
 * Large string buffers circulate through one process-wide pool behind a mutex: a take moves one
 * out, and giving it back puts it in again, marked as used. While out, a buffer belongs to its
 * caller alone and counts towards neither limit. Each release frees the unmarked buffers and
 * clears the other marks, so one left alone goes at the second call.
 */
#include "net/body_buffer_pool.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tesmari::net {
namespace {

// At most this many buffers, and this many bytes in all, are kept.
constexpr std::size_t kKeptBuffers = 4;
constexpr std::size_t kKeptBytes = std::size_t{512} << 20;

struct KeptBuffer {
  std::string bytes;
  bool used = true;  // taken or given back since the last release_idle_body_buffers
};

class BodyBufferPool {
 public:
  std::string take(std::size_t capacity) {
    {
      const std::lock_guard lock(mutex_);
      auto best = kept_.end();
      for (auto buffer = kept_.begin(); buffer != kept_.end(); ++buffer) {
        // With 2 MiB and 8 MiB kept, a request for 3 MiB gets the larger, one for 1 MiB the
        // smaller.
        if (buffer->bytes.capacity() >= capacity &&
            (best == kept_.end() || buffer->bytes.capacity() < best->bytes.capacity())) {
          best = buffer;
        }
      }
      if (best != kept_.end()) {
        std::string taken = std::move(best->bytes);
        kept_.erase(best);
        return taken;
      }
    }
    std::string fresh;
    fresh.reserve(capacity);
    return fresh;
  }

  void give_back(std::string buffer) {
    if (buffer.capacity() < kSmallestKeptBodyBuffer) return;
    buffer.clear();
    const std::lock_guard lock(mutex_);
    // The newcomer counts too: with 500 MiB kept, 20 MiB more would pass the limit, so it is freed
    // and the older ones stay.
    std::size_t kept_bytes = buffer.capacity();
    for (const KeptBuffer& kept : kept_) kept_bytes += kept.bytes.capacity();
    if (kept_.size() >= kKeptBuffers || kept_bytes > kKeptBytes) return;
    kept_.push_back({.bytes = std::move(buffer), .used = true});
  }

  void release_idle() {
    std::vector<KeptBuffer> idle;  // freed outside the lock
    const std::lock_guard lock(mutex_);
    // Used buffers move to the front; `unused` is the range behind them.
    const auto unused = std::ranges::partition(kept_, &KeptBuffer::used);
    idle.assign(std::make_move_iterator(unused.begin()), std::make_move_iterator(unused.end()));
    kept_.erase(unused.begin(), unused.end());
    for (KeptBuffer& kept : kept_) kept.used = false;
  }

 private:
  std::mutex mutex_;
  std::vector<KeptBuffer> kept_;
};

BodyBufferPool& pool() {
  static BodyBufferPool instance;
  return instance;
}

}  // namespace

std::string take_body_buffer(std::size_t capacity) {
  return pool().take(capacity);
}

void give_back_body_buffer(std::string buffer) {
  pool().give_back(std::move(buffer));
}

void release_idle_body_buffers() {
  pool().release_idle();
}

}  // namespace tesmari::net
