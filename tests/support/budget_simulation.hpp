#pragma once
// A simulation of the body budget's rules (net::BodyLedger) on a clock of its own: schedules
// of local and remote peers whose bodies come fast, slowly, at a falling rate, stall, trickle,
// move a few bytes at a time, flood first windows, wait whole for a model, or whose clients
// leave at any point, checked after every change against what the budget promises:
//   - what all bodies hold and were promised stays within the total, what remote peers'
//     do within their half, and what a connection's do within its share;
//   - the tallies are what the bodies hold and were promised;
//   - every wait ends by its end, fixed when it began;
//   - a step of a local body that fits its connection's share and the local half outside
//     the kept room is granted at once, and the first local waiter never waits for such;
//   - nothing is held once every peer has left.
// A schedule comes from a seed or from a fuzzer's bytes; one that breaks a rule shrinks to
// the fewest bodies that still break it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "net/body_ledger.hpp"

namespace tesmari::test_support {

// Where a schedule's choices come from.
class Choices {
 public:
  virtual ~Choices() = default;
  // A number in [0, n), n > 0.
  virtual std::uint64_t below(std::uint64_t n) = 0;
  // A number in [low, high).
  double between(double low, double high);
  bool chance(double p) { return between(0, 1) < p; }
};

class SeededChoices final : public Choices {
 public:
  explicit SeededChoices(std::uint64_t seed) : generator_(seed) {}
  std::uint64_t below(std::uint64_t n) override { return generator_() % n; }

 private:
  std::mt19937_64 generator_;
};

// Choices read from bytes, four at a time; zeros once they run out.
class ByteChoices final : public Choices {
 public:
  explicit ByteChoices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t below(std::uint64_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// One body of a schedule: when it comes, from where, and how its client sends it.
struct SimBody {
  std::string kind;  // what it plays, for the description
  double start = 0;  // seconds into the schedule
  net::PeerPlace place = net::PeerPlace::Remote;
  int connection = 0;   // bodies of one place with the same number share a connection
  bool stream = false;  // an HTTP/2 stream: its cost and first window are taken as it opens
  // An HTTP/2 stream opened before its client took the server's settings: its first window
  // is the protocol's default until then, this many seconds after its start.
  double settles = -1;
  std::uint64_t most = 0;
  bool declared = true;
  double rate = 0;        // bytes a second at first
  double halving = 0;     // seconds in which its rate halves; 0: it keeps it
  double stops = -1;      // seconds after its start from which it sends nothing; < 0: never
  double leaves = -1;     // seconds after its start at which its client leaves; < 0: never
  double answered = 0;    // seconds after it is whole at which it is answered (and closed)
  bool last_byte = true;  // false: it never sends its last byte
};

struct Schedule {
  std::uint64_t seed = 0;
  net::BodyLedger::Limits limits;
  std::size_t stream_cost = 0;
  double seconds = 0;  // how long peers come; then the rest is run out, and every peer leaves
  double tick = 0;     // seconds between the clients' sends
  std::vector<SimBody> bodies;
};

Schedule make_schedule(Choices& choices);

// Runs `schedule`: the first rule it saw broken, with when and which body; none when every
// check held.
std::optional<std::string> run_schedule(const Schedule& schedule);

// The schedule with as few bodies (and as short) as still break a rule.
Schedule shrink(Schedule schedule);

std::string describe(const Schedule& schedule);

}  // namespace tesmari::test_support
