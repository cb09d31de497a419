// When the server gives up on a request body: simulated uploads of every pace, against
// the default time-out.
#include "net/body_deadline.hpp"

#include <gtest/gtest.h>

#include "net/connection_limits.hpp"

namespace tesmari::net {
namespace {

using namespace std::chrono_literals;
using Clock = BodyDeadline::Clock;

// The seconds from a body's start to the moment the server gives up on it, when `bytes`
// arrive every `gap`, `count` times, and then nothing more.
double seconds_until_cut(Clock::duration gap, std::uint64_t bytes, int count) {
  const Clock::time_point start = Clock::now();
  BodyDeadline body(ConnectionLimits{}.body_timeout, start);
  for (int arrival = 1; arrival <= count; ++arrival) {
    const Clock::time_point at = start + arrival * gap;
    if (at > body.deadline()) break;
    body.note_received(bytes, at);
  }
  return std::chrono::duration<double>(body.deadline() - start).count();
}

TEST(BodyDeadline, CutsTricklesAndSilenceButNoBodyThatKeepsASaneRate) {
  struct Case {
    const char* name;
    Clock::duration gap;
    std::uint64_t bytes;
    int count;
    double cut_after;  // seconds from the start
  };
  const Case cases[] = {
      {"nothing at all", 1s, 0, 0, 30},
      // Progress every 5 s, which a timer of silence alone would never end.
      {"a byte every 5 s", 5s, 1, 1000, 30.012},
      {"400 bytes a second", 1s, 400, 1000, 146.8},
      // Each case below is cut only by the silence after its last bytes.
      {"500 bytes a second for 10 minutes", 1s, 500, 600, 630},
      {"64 KiB a second for 10 minutes", 1s, 64 * 1024, 600, 630},
      {"a megabyte at once", 1s, 1 << 20, 1, 31},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(seconds_until_cut(c.gap, c.bytes, c.count), c.cut_after, 0.001) << c.name;
  }
}

}  // namespace
}  // namespace tesmari::net
