#include "util/log_filter.hpp"

#include <gtest/gtest.h>

namespace tesmari::log {
namespace {

struct FilterCase {
  const char* env;  // nullptr = unset
  Level level;
  const char* target;
  bool expected;
  friend void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << (c.env ? c.env : "(unset)") << " / " << c.target;
  }
};

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTest, Decides) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(LogFilter::from_env_value(c.env).enabled(c.level, c.target), c.expected)
      << (c.env ? c.env : "(unset)") << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, LogFilterTest,
    ::testing::Values(
        // The default: own events at INFO and above, nothing from libraries.
        FilterCase{nullptr, Level::Info, "tesmari::config", true},
        FilterCase{nullptr, Level::Debug, "tesmari::config", false},
        FilterCase{nullptr, Level::Error, "hyper::proto", false},
        FilterCase{"", Level::Info, "tesmari::config", true},
        // target=level and bare targets
        FilterCase{"tesmari=debug", Level::Debug, "tesmari::daemon::proxy", true},
        FilterCase{"tesmari=debug", Level::Trace, "tesmari::daemon::proxy", false},
        FilterCase{"tesmari", Level::Trace, "tesmari::x", true},
        // A bare level covers whatever no target matched.
        FilterCase{"warn", Level::Warn, "other", true},
        FilterCase{"warn", Level::Info, "tesmari::x", false},
        // The longest matching target wins, in either order.
        FilterCase{"tesmari=error,tesmari::daemon=debug", Level::Debug, "tesmari::daemon::proxy", true},
        FilterCase{"tesmari::daemon=debug,tesmari=error", Level::Info, "tesmari::config", false},
        FilterCase{"tesmari::daemon=off", Level::Error, "tesmari::daemon::server", false},
        // Level names are case-insensitive; blanks around directives are ignored.
        FilterCase{" tesmari = DEBUG ", Level::Debug, "tesmari::x", true},
        // Any unparsable directive gives the default filter.
        FilterCase{"tesmari=debug,tesmari=loud", Level::Debug, "tesmari::x", false},
        FilterCase{"tesmari=debug,[span]", Level::Info, "tesmari::x", true},
        FilterCase{"=debug", Level::Info, "tesmari::x", true}));

}  // namespace
}  // namespace tesmari::log
