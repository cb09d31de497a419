#include "util/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef TESMARI_PROFILE_GENERATE
// Writes the counters of a build instrumented for profile-guided optimisation.
extern "C" void __gcov_dump();
#endif
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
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
#ifdef __SANITIZE_ADDRESS__
  // _Exit skips the leak check too; it runs here when the options ask for it, and a leak
  // ends the process with the sanitizer's status.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace tesmari::util
