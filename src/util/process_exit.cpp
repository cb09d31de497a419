#include "util/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tesmari::util {

void exit_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tesmari::util
