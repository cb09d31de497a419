#include "check_runner.hpp"

#include <cstdio>
#include <exception>

namespace tesmari::windows_tests {

bool Check::expect(bool holds, std::string_view what) {
  if (!holds) failures_.emplace_back(what);
  return holds;
}

int run_checks(std::span<const NamedCheck> checks) {
  int passed = 0;
  int failed = 0;
  for (const NamedCheck& named : checks) {
    Check check;
    try {
      named.run(check);
    } catch (const std::exception& e) {
      check.expect(false, std::string("exception: ") + e.what());
    }
    const bool ok = check.failures().empty();
    std::printf("%s %.*s\n", ok ? "PASS" : "FAIL", static_cast<int>(named.name.size()),
                named.name.data());
    for (const std::string& failure : check.failures()) std::printf("    %s\n", failure.c_str());
    std::fflush(stdout);
    ++(ok ? passed : failed);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed;
}

}  // namespace tesmari::windows_tests
