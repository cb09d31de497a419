#include "main/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace tesmari::main {

void exit_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

void fatal(std::string_view message) {
  const std::string line = std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
  exit_process(kFatalExitStatus);
}

}  // namespace tesmari::main
