#pragma once
// Whether a user account exists on this machine.

#include <string>

namespace tesmari::cli::doctor {

// POSIX: the password database knows `name`. Windows has no such database here, and the
// grant that asks is a POSIX procedure: every name counts as known.
bool account_exists(const std::string& name);

}  // namespace tesmari::cli::doctor
