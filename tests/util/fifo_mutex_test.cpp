#include "util/fifo_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/patience.hpp"

namespace tesmari::util {
namespace {

// Whether `count` threads wait for `mutex` within the tests' patience.
bool waiters_reach(const FifoMutex& mutex, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
  while (mutex.waiting() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The holder that unlocks and locks again at once (one long job after another) goes
// behind the threads that were waiting, which get the mutex in the order they came.
TEST(FifoMutex, GoesToItsWaitersInTheOrderTheyCame) {
  FifoMutex mutex;
  std::vector<int> order;  // guarded by mutex
  mutex.lock();
  std::vector<std::jthread> waiters;
  for (int i = 1; i <= 3; ++i) {
    waiters.emplace_back([&mutex, &order, i] {
      const std::lock_guard lock(mutex);
      order.push_back(i);
    });
    EXPECT_TRUE(waiters_reach(mutex, i));
  }
  mutex.unlock();
  mutex.lock();
  order.push_back(0);
  mutex.unlock();
  for (std::jthread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
}

// Round after round, three threads that wait at once each get their turn: the one whose
// turn has come is woken, whichever of them the system would wake first. A waiter left
// asleep fails the round (its thread is left behind, detached).
TEST(FifoMutex, EveryWaiterGetsItsTurnWhenThreeWait) {
  struct Shared {
    FifoMutex mutex;
    std::atomic<int> done = 0;
  };
  const auto shared = std::make_shared<Shared>();
  for (int round = 1; round <= 200; ++round) {
    shared->mutex.lock();
    for (int i = 0; i < 3; ++i) {
      std::thread([shared] {
        const std::lock_guard lock(shared->mutex);
        ++shared->done;
      }).detach();
    }
    ASSERT_TRUE(waiters_reach(shared->mutex, 3)) << "round " << round;
    shared->mutex.unlock();
    const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    while (shared->done.load() < 3 * round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(shared->done.load(), 3 * round) << "a waiter was left asleep in round " << round;
  }
}

// try_lock takes the mutex only when nobody holds it or waits for it: a waiter whose turn
// has come keeps it, however soon the try comes after the unlock.
TEST(FifoMutex, TryLockTakesNoWaitersTurn) {
  FifoMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  std::promise<void> let_go;
  std::jthread waiter([&mutex, done = let_go.get_future()] {
    const std::lock_guard lock(mutex);
    done.wait();
  });
  EXPECT_TRUE(waiters_reach(mutex, 1));
  mutex.unlock();
  EXPECT_FALSE(mutex.try_lock());
  let_go.set_value();
  waiter.join();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace tesmari::util
