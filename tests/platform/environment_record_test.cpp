#include <optional>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/scoped_env.hpp"

namespace tesmari::platform {
namespace {

using test_support::ScopedEnv;

TEST(EnvironmentRecord, SaysUnchangedOnlyWhileEveryVariableStandsAsRecorded) {
  ScopedEnv kept("TESMARI_RECORDED", "a");
  const EnvironmentRecord record = record_environment();
  EXPECT_TRUE(environment_unchanged(record));
  {
    ScopedEnv added("TESMARI_RECORD_ADDED", "x");
    EXPECT_FALSE(environment_unchanged(record));
  }
  {
    ScopedEnv changed("TESMARI_RECORDED", "b");
    EXPECT_FALSE(environment_unchanged(record));
  }
  {
    ScopedEnv removed("TESMARI_RECORDED", std::nullopt);
    EXPECT_FALSE(environment_unchanged(record));
  }
  EXPECT_FALSE(environment_unchanged(EnvironmentRecord{}));
}

}  // namespace
}  // namespace tesmari::platform
