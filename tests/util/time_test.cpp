/*
 * Checks that an unsigned millisecond count converts unchanged or stops at the largest duration.
 */
#include "util/time.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tesmari::util {
namespace {

TEST(SaturatingMillis, KeepsCountsThatFitAndClampsTheRest) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_millis(0), std::chrono::milliseconds(0));
  EXPECT_EQ(saturating_millis(2000), std::chrono::milliseconds(2000));
  EXPECT_EQ(saturating_millis(kHuge), std::chrono::milliseconds::max());
  // This is 2^63, one past the signed 64-bit maximum, where a plain cast would turn negative.
  EXPECT_EQ(saturating_millis(kHuge / 2 + 1), std::chrono::milliseconds::max());
}

}  // namespace
}  // namespace tesmari::util
