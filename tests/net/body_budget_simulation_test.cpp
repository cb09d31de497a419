// The body budget's rules run over many seeded schedules of local and remote peers on a
// clock of the test's own (support/budget_simulation.hpp says what is checked); a schedule
// that breaks a rule is shrunk and printed with its seed.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstdio>

#include "support/budget_simulation.hpp"

namespace tesmari::test_support {
extern std::uint64_t g_stats[8];
namespace {

constexpr std::uint64_t kSchedules = 3000;

TEST(BodyBudgetSimulation, EverySeededScheduleKeepsTheBudgetsRules) {
  const char* first_env = std::getenv("SIM_FIRST");
  const char* count_env = std::getenv("SIM_COUNT");
  const std::uint64_t first = first_env ? std::stoull(first_env) : 1;
  const std::uint64_t count = count_env ? std::stoull(count_env) : kSchedules;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    if (std::getenv("SIM_VERBOSE")) fprintf(stderr, "seed %llu\n", (unsigned long long)seed);
    SeededChoices choices(seed);
    Schedule schedule = make_schedule(choices);
    schedule.seed = seed;
    if (const std::optional<std::string> broken = run_schedule(schedule)) {
      const Schedule shrunk = shrink(schedule);
      if (std::getenv("SIM_REPLAY")) { setenv("SIM_TRACE", "1", 1); run_schedule(shrunk); }
      FAIL() << *broken << "\n" << describe(schedule) << "shrunk to:\n"
             << describe(shrunk) << run_schedule(shrunk).value_or("(no longer fails)");
    }
  }
  fprintf(stderr, "granted %llu refused %llu ended %llu streams refused %llu waits %llu\n", (unsigned long long)g_stats[0], (unsigned long long)g_stats[1], (unsigned long long)g_stats[2], (unsigned long long)g_stats[3], (unsigned long long)g_stats[4]);
}

}  // namespace
}  // namespace tesmari::test_support
