#pragma once
// A steady-clock time that many threads may renew and read at once: a record kept under
// a shared (read) lock can still have its time renewed without taking the lock
// exclusively. Copies and assignments take the value; it converts to a time point.

#include <atomic>
#include <chrono>
#include <compare>

namespace tesmari::util {

class AtomicTimePoint {
 public:
  using Clock = std::chrono::steady_clock;

  AtomicTimePoint(Clock::time_point time = {}) : ticks_(time.time_since_epoch().count()) {}
  AtomicTimePoint(const AtomicTimePoint& other) : AtomicTimePoint(other.load()) {}
  AtomicTimePoint& operator=(const AtomicTimePoint& other) {
    store(other.load());
    return *this;
  }
  AtomicTimePoint& operator=(Clock::time_point time) {
    store(time);
    return *this;
  }

  Clock::time_point load() const {
    return Clock::time_point(Clock::duration(ticks_.load(std::memory_order_relaxed)));
  }
  void store(Clock::time_point time) {
    ticks_.store(time.time_since_epoch().count(), std::memory_order_relaxed);
  }
  operator Clock::time_point() const { return load(); }

  friend bool operator==(const AtomicTimePoint& a, const AtomicTimePoint& b) {
    return a.load() == b.load();
  }
  friend auto operator<=>(const AtomicTimePoint& a, const AtomicTimePoint& b) {
    return a.load() <=> b.load();
  }

 private:
  std::atomic<Clock::rep> ticks_;
};

}  // namespace tesmari::util
