#include "cli/doctor/system_account.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

namespace tesmari::cli::doctor {

#ifdef _WIN32

bool account_exists(const std::string&) {
  return true;
}

#else

bool account_exists(const std::string& name) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

#endif

}  // namespace tesmari::cli::doctor
