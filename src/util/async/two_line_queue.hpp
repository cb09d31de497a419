#pragma once
// A queue of two lines, each a LaneQueue, whose first line goes ahead: an item of the
// second line leaves only when the first holds none, or when the first line has had
// kFirstLineRun turns in a row while the second waited. So an item that joins the first
// line leaves behind at most one item of the second, however many wait there; and the
// second line keeps one turn in every kFirstLineRun + 1 however many come to the first.
// The queue of BlockingPool, whose first line is the work of the machine's own clients and
// the second remote peers'.
//
// Not safe for concurrent use: its owner guards it.

#include <cstdint>
#include <optional>
#include <utility>

#include "util/async/lane_queue.hpp"

namespace tesmari::util::async {

enum class Line : std::uint8_t { First, Second };

template <typename Item>
class TwoLineQueue {
 public:
  using Lane = typename LaneQueue<Item>::Lane;

  // The turns the first line takes in a row while the second waits.
  static constexpr unsigned kFirstLineRun = 7;

  void push(Line line, Lane lane, Item item) {
    (line == Line::First ? first_ : second_).push(lane, std::move(item));
  }

  // The item whose turn it is; nothing when both lines are empty.
  std::optional<Item> pop() {
    if (second_.empty()) return first_.pop();
    if (first_.empty() || first_run_ >= kFirstLineRun) {
      first_run_ = 0;
      return second_.pop();
    }
    ++first_run_;
    return first_.pop();
  }

 private:
  LaneQueue<Item> first_;
  LaneQueue<Item> second_;
  unsigned first_run_ = 0;  // turns of the first line since the second's last, while it waited
};

}  // namespace tesmari::util::async
