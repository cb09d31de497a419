#include "util/warning_pace.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

using namespace std::chrono_literals;

// The first cause is logged at once; those within a period of the last one logged are held
// back and counted, and the next one logged after the period says how many, once.
TEST(WarningPace, LogsOneInAPeriodAndCountsThoseHeldBack) {
  WarningPace pace(10s);
  const WarningPace::Clock::time_point start{};
  struct Step {
    std::chrono::milliseconds at;
    std::optional<std::string> logged;  // nothing: held back
  };
  const Step steps[] = {
      {0ms, ""},
      {1ms, std::nullopt},
      {5000ms, std::nullopt},
      {9999ms, std::nullopt},
      {10000ms, " (3 more since the last such warning)"},
      {15000ms, std::nullopt},
      {20000ms, " (1 more since the last such warning)"},
      {60000ms, ""},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(pace.admit(start + step.at), step.logged) << "at " << step.at.count() << " ms";
  }
}

}  // namespace
}  // namespace tesmari::util
