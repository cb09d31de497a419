#include "main/fatal.hpp"

#include <cstdio>
#include <string>

#include "util/process_exit.hpp"

namespace tesmari::main {

void fatal(std::string_view message) {
  const std::string line = std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
  util::exit_process(kFatalExitStatus);
}

}  // namespace tesmari::main
