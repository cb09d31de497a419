// Program entry: on Windows the service hand-off first; else, and on every other system
// (where systemd runs `tesmari serve`), the console run.
#include <string>

#include "main/async_runtime.hpp"
#include "main/dispatch.hpp"
#include "main/fatal.hpp"
#include "platform/platform.hpp"
#include "util/process_exit.hpp"

#ifdef _WIN32
#include "windows_svc/service_main.hpp"
#else
#include <csignal>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (tesmari::windows_svc::run_service_dispatcher()) tesmari::util::exit_process(0);
#else
  // A peer that closes a socket or pipe must give an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Escapes render on a console from the first line written; where they cannot, the
  // colour decisions see that and keep colours off.
  tesmari::platform::enable_virtual_terminal_output();
  const auto status = tesmari::main::run_on_runtime(
      tesmari::main::dispatch_command(tesmari::platform::program_arguments(argc, argv)));
  if (!status) tesmari::main::fatal("failed to create the async runtime: " + status.error());
  // Ending with _Exit keeps worker threads still finishing their tasks from racing the
  // destructors of static objects.
  tesmari::util::exit_process(*status);
}
