#include "util/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef TESMARI_PROFILE_GENERATE
// Writes the counters of a build instrumented for profile-guided optimisation.
extern "C" void __gcov_dump();
#endif

namespace tesmari::util {

void exit_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef TESMARI_PROFILE_GENERATE
  // _Exit runs no exit handlers, the profile's writer among them.
  __gcov_dump();
#endif
  std::_Exit(status);
}

}  // namespace tesmari::util
