// The body budget's rules (net::BodyLedger) over a schedule of local and remote peers made
// from the input's bytes, on a clock of the simulation's own: every rule that
// support/budget_simulation.hpp checks after each change. A schedule that breaks one aborts
// with the rule, the state and the schedule shrunk to the bodies that still break it.
//
// Input: any bytes, read four at a time as the schedule's choices (zeros once they run out).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "support/budget_simulation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmari::test_support;
  ByteChoices choices(std::span<const std::uint8_t>(data, size));
  const Schedule schedule = make_schedule(choices);
  if (const auto broken = run_schedule(schedule)) {
    const std::string report = *broken + "\n" + describe(schedule) + "shrunk to:\n" +
                               describe(shrink(schedule));
    tesmari::fuzz::check(false, report);
  }
  return 0;
}
