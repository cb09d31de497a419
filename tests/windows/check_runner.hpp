#pragma once
// A plain runner for the Windows test program: each check records the expectations that
// failed and goes on, or says why it cannot run here; the runner prints one line a check
// and the totals.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmari::windows_tests {

class Check {
 public:
  // Records `what` as a failure when `holds` is false; returns `holds`.
  bool expect(bool holds, std::string_view what);
  // Records that the check cannot run where it was started, and why (what it needs is
  // missing); a check that skips returns without further expectations.
  void skip(std::string_view why);
  const std::vector<std::string>& failures() const { return failures_; }
  const std::string& skipped() const { return skipped_; }

 private:
  std::vector<std::string> failures_;
  std::string skipped_;  // why the check did not run; empty when it ran
};

struct NamedCheck {
  std::string_view name;
  void (*run)(Check&);
};

// Runs every check in order (an exception that escapes one is its failure), prints
// "PASS name", "FAIL name" with each failed expectation, or "SKIP name" with the reason
// (a skipped check that failed an expectation before it skipped is a failure), then
// "N passed, M failed, K skipped". Returns the number of checks that failed.
int run_checks(std::span<const NamedCheck> checks);

}  // namespace tesmari::windows_tests
