// The body budget's rules run over many seeded schedules of local and remote peers on a
// clock of the test's own (support/budget_simulation.hpp says what is checked); a schedule
// that breaks a rule is shrunk and printed with its seed. The fuzz target body_budget runs
// such schedules for longer.
#include <gtest/gtest.h>

#include "support/budget_simulation.hpp"

namespace tesmari::test_support {
namespace {

constexpr std::uint64_t kSchedules = 3000;

TEST(BodyBudgetSimulation, EverySeededScheduleKeepsTheBudgetsRules) {
  for (std::uint64_t seed = 1; seed <= kSchedules; ++seed) {
    SeededChoices choices(seed);
    Schedule schedule = make_schedule(choices);
    schedule.seed = seed;
    if (const std::optional<std::string> broken = run_schedule(schedule)) {
      const Schedule shrunk = shrink(schedule);
      FAIL() << *broken << "\n"
             << describe(schedule) << "shrunk to:\n"
             << describe(shrunk) << run_schedule(shrunk).value_or("(no longer fails)");
    }
  }
}

}  // namespace
}  // namespace tesmari::test_support
