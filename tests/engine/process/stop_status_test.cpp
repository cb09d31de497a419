#include "engine/process/stop_status.hpp"

#include <gtest/gtest.h>

namespace tesmari::engine::process {
namespace {

TEST(StopStatus, CopiesShareOneTextAndAMissingStatusIsSkipped) {
  const StopStatus status(kStoppingSigint);
  const std::optional<StopStatus> held = status;
  set_status(held, kKillingSigkill);
  EXPECT_EQ(status.text(), "killing (sigkill)");
  set_status(std::nullopt, kExited);
  EXPECT_EQ(status.text(), "killing (sigkill)");
}

}  // namespace
}  // namespace tesmari::engine::process
