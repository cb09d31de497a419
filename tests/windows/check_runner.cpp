/*
 * Runs a table of check functions, each against a fresh Check, so that one check's failures or
 * skip reason never reach the next. A standard exception becomes a failed expectation, so the
 * verdict is drawn in one place from what the Check holds.
 */
#include "check_runner.hpp"

#include <cstdio>
#include <exception>

namespace tesmari::windows_tests {

bool Check::expect(bool holds, std::string_view what) {
  if (!holds) failures_.emplace_back(what);
  return holds;
}

void Check::skip(std::string_view why) {
  skipped_ = why;
}

int run_checks(std::span<const NamedCheck> checks) {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const NamedCheck& named : checks) {
    Check check;
    try {
      named.run(check);
    } catch (const std::exception& e) {
      check.expect(false, std::string("exception: ") + e.what());
    }
    const char* verdict = "PASS";
    if (!check.failures().empty()) {
      verdict = "FAIL";
      ++failed;
    } else if (!check.skipped().empty()) {
      verdict = "SKIP";
      ++skipped;
    } else {
      ++passed;
    }
    // A string_view need not end in a null, so its length goes in as the precision, which printf
    // takes as an int.
    std::printf("%s %.*s\n", verdict, static_cast<int>(named.name.size()), named.name.data());
    for (const std::string& failure : check.failures()) std::printf("    %s\n", failure.c_str());
    if (!check.skipped().empty()) std::printf("    skipped: %s\n", check.skipped().c_str());
    // Flushed here so that the lines so far are out if a later check ends the process.
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed;
}

}  // namespace tesmari::windows_tests
