#include "main/fatal.hpp"

#include <cstdio>
#include <string>

#include "util/console.hpp"
#include "util/process_exit.hpp"

namespace tesmari::main {

void fatal(std::string_view message) {
  util::write_flushed(stderr, std::string(message) + "\n");
  util::exit_process(kFatalExitStatus);
}

}  // namespace tesmari::main
