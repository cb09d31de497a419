#pragma once
// A queue whose items wait in lanes and leave them in turn: one item of each lane that has
// any, round and round, and those of one lane in the order they came. A lane that gets its
// first item takes its turn after every lane that already waits, so its item leaves behind
// at most one item of each of them, however many they hold. A line of BlockingPool's queue
// (TwoLineQueue), where a lane is what may queue many jobs at once (a client's connection).
//
// Not safe for concurrent use: its owner guards it.

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tesmari::util::async {

template <typename Item>
class LaneQueue {
 public:
  using Lane = std::uint64_t;

  void push(Lane lane, Item item) {
    std::deque<Item>& waiting = lanes_[lane];
    if (waiting.empty()) turns_.push_back(lane);
    waiting.push_back(std::move(item));
  }

  bool empty() const { return turns_.empty(); }

  // The first item of the lane whose turn it is; nothing when the queue is empty.
  std::optional<Item> pop() {
    if (turns_.empty()) return std::nullopt;
    const Lane lane = turns_.front();
    turns_.pop_front();
    const auto found = lanes_.find(lane);
    std::optional<Item> item(std::move(found->second.front()));
    found->second.pop_front();
    if (found->second.empty()) {
      lanes_.erase(found);
    } else {
      turns_.push_back(lane);
    }
    return item;
  }

 private:
  // The lanes that hold items (never an empty one), and each of them once, in the order of
  // their turns.
  std::unordered_map<Lane, std::deque<Item>> lanes_;
  std::deque<Lane> turns_;
};

}  // namespace tesmari::util::async
