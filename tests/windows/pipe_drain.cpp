#include "pipe_drain.hpp"

#include <array>
#include <utility>

namespace tesmari::windows_tests {

struct PipeDrain::State {
  HANDLE pipe = nullptr;
  std::string read;
};

namespace {

DWORD WINAPI read_to_end(void* parameter) {
  // The thread's own reference: a drain abandoned by `finish` may outlive its object.
  const std::unique_ptr<std::shared_ptr<PipeDrain::State>> state(
      static_cast<std::shared_ptr<PipeDrain::State>*>(parameter));
  std::array<char, 4096> buffer;
  DWORD count = 0;
  while (ReadFile((*state)->pipe, buffer.data(), buffer.size(), &count, nullptr) && count > 0) {
    (*state)->read.append(buffer.data(), count);
  }
  CloseHandle((*state)->pipe);
  return 0;
}

}  // namespace

PipeDrain::PipeDrain(HANDLE pipe) : state_(std::make_shared<State>()) {
  state_->pipe = pipe;
  auto* reference = new std::shared_ptr<State>(state_);
  reader_ = CreateThread(nullptr, 0, read_to_end, reference, 0, nullptr);
  if (reader_ == nullptr) {
    delete reference;
    CloseHandle(pipe);
  }
}

PipeDrain::~PipeDrain() {
  if (reader_ != nullptr) finish(std::chrono::seconds(10));
}

std::optional<std::string> PipeDrain::finish(std::chrono::milliseconds patience) {
  if (reader_ == nullptr) return std::nullopt;
  const HANDLE reader = std::exchange(reader_, nullptr);
  const bool ended = WaitForSingleObject(reader, static_cast<DWORD>(patience.count())) == WAIT_OBJECT_0;
  // A read still waiting is cancelled where the system can; the thread is left to end.
  if (!ended) CancelSynchronousIo(reader);
  CloseHandle(reader);
  if (!ended) return std::nullopt;
  return std::move(state_->read);
}

}  // namespace tesmari::windows_tests
