#pragma once
// A plain runner for the Windows test program: each check records the expectations that
// failed and goes on; the runner prints one line a check and the totals.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::windows_tests {

class Check {
 public:
  // Records `what` as a failure when `holds` is false; returns `holds`.
  bool expect(bool holds, std::string_view what);
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::vector<std::string> failures_;
};

struct NamedCheck {
  std::string_view name;
  void (*run)(Check&);
};

// Runs every check in order (an exception that escapes one is its failure), prints
// "PASS name" or "FAIL name" with each failed expectation, then "N passed, M failed".
// Returns the number of checks that failed.
int run_checks(std::span<const NamedCheck> checks);

}  // namespace tesmari::windows_tests
