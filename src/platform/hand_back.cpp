#include "platform/hand_back.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tesmari::platform {
namespace asio = boost::asio;

struct CountedCaller::Count {
  std::mutex mutex;
  std::condition_variable idle;
  // Guarded by mutex.
  int callers = 0;
  bool closing = false;
  std::vector<std::move_only_function<void()>> never_handed_back;
};

namespace {

// Keeps a context's Count and, at the context's shutdown, waits for its callers.
class Callers final : public asio::execution_context::service {
 public:
  // NOLINTNEXTLINE: Asio looks the service up by this member
  static inline asio::execution_context::id id;
  explicit Callers(asio::execution_context& context)
      : service(context), count_(std::make_shared<CountedCaller::Count>()) {}

  const std::shared_ptr<CountedCaller::Count>& count() const { return count_; }

 private:
  void shutdown() override {
    std::vector<std::move_only_function<void()>> never_handed_back;
    std::unique_lock lock(count_->mutex);
    count_->closing = true;
    count_->idle.wait(lock, [&] { return count_->callers == 0; });
    never_handed_back.swap(count_->never_handed_back);
    lock.unlock();
    // `never_handed_back` goes here, and with it the callers' frames and what they hold.
  }

  const std::shared_ptr<CountedCaller::Count> count_;
};

}  // namespace

CountedCaller::CountedCaller(asio::execution_context& context)
    : count_(asio::use_service<Callers>(context).count()) {
  const std::lock_guard lock(count_->mutex);
  ++count_->callers;
}

CountedCaller::~CountedCaller() {
  if (count_) std::move(*this).hand_back(nullptr);
}

void CountedCaller::hand_back(std::move_only_function<void()> post_back) && {
  const std::shared_ptr<Count> count = std::move(count_);
  const std::lock_guard lock(count->mutex);
  if (post_back && count->closing) {
    count->never_handed_back.push_back(std::move(post_back));
  } else if (post_back) {
    post_back();
    post_back = nullptr;
  }
  --count->callers;
  count->idle.notify_all();
}

}  // namespace tesmari::platform
