/*
 * A background thread copies a pipe into a shared buffer, and callers wait on that buffer with a
 * time limit. The constructor starts read_pipe, which appends each chunk under the mutex and wakes
 * read_until; that method tests its condition on all text so far and returns a copy. When reading
 * stops, the thread closes the pipe and sets `ended`, which releases a waiting caller whatever its
 * condition says.
 */
#include "pipe_drain.hpp"

#include <array>
#include <condition_variable>
#include <mutex>

namespace tesmari::windows_tests {

struct PipeDrain::State {
  HANDLE pipe = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  Read read;  // guarded by mutex
};

namespace {

DWORD WINAPI read_pipe(void* parameter) {
  // The thread's own reference: a drain may be destroyed while its read still waits.
  const std::unique_ptr<std::shared_ptr<PipeDrain::State>> owned(
      static_cast<std::shared_ptr<PipeDrain::State>*>(parameter));
  PipeDrain::State& state = **owned;
  std::array<char, 4096> buffer;
  DWORD count = 0;
  while (ReadFile(state.pipe, buffer.data(), buffer.size(), &count, nullptr) && count > 0) {
    const std::lock_guard lock(state.mutex);
    state.read.text.append(buffer.data(), count);
    state.changed.notify_all();
  }
  CloseHandle(state.pipe);
  const std::lock_guard lock(state.mutex);
  state.read.ended = true;
  state.changed.notify_all();
  return 0;
}

}  // namespace

PipeDrain::PipeDrain(HANDLE pipe) : state_(std::make_shared<State>()) {
  state_->pipe = pipe;
  // The thread gets a reference of its own on the heap; read_pipe deletes it, or the constructor
  // does when no thread started.
  auto* reference = new std::shared_ptr<State>(state_);
  reader_ = CreateThread(nullptr, 0, read_pipe, reference, 0, nullptr);
  if (reader_ == nullptr) {
    delete reference;
    CloseHandle(pipe);
    state_->read.ended = true;
  }
}

PipeDrain::~PipeDrain() {
  if (reader_ == nullptr) return;
  bool ended = false;
  {
    const std::lock_guard lock(state_->mutex);
    ended = state_->read.ended;
  }
  // Ends a ReadFile that is still blocked, so the thread can leave its loop and close the pipe.
  if (!ended) CancelSynchronousIo(reader_);
  CloseHandle(reader_);
}

PipeDrain::Read PipeDrain::read_until(const std::function<bool(std::string_view)>& enough,
                                      std::chrono::milliseconds patience) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, patience, [&] {
    return state_->read.ended || (enough && enough(state_->read.text));
  });
  return state_->read;
}

PipeDrain::Read PipeDrain::read_to_end(std::chrono::milliseconds patience) {
  return read_until(nullptr, patience);
}

}  // namespace tesmari::windows_tests
