/*
 * Offers three ways to go on and starts the service only when the first is chosen. A failed start
 * is not retried; the user gets the command to type instead.
 */
#include "cli/doctor/fix_daemon.hpp"

#include <fmt/format.h>

#include "cli/doctor/program_run.hpp"
#include "cli/doctor/prompts.hpp"
#include "cli/doctor/service_control.hpp"

namespace tesmari::cli::doctor {

boost::asio::awaitable<void> fix_daemon(Console& console) {
  console.write_out("--- Daemon ---\nThe tesmari daemon is not running.\n\n");
  // The result is the index into this list, so reordering the items means changing the branches
  // below.
  const std::size_t choice =
      prompt_choice(console, {start_service_item(), "Start manually (tesmari serve)", "Skip"});
  if (choice == 0) {
    console.write_out("  Starting tesmari service...\n");
    if (succeeded(co_await run_shown(start_service_call()))) {
      console.write_out("  Started.\n");
    } else {
      console.write_err(fmt::format("  Failed. Try: {}\n", start_service_by_hand()));
    }
  } else if (choice == 1) {
    console.write_out("  Run in another terminal: tesmari serve\n");
  } else {
    console.write_out("  Skipping.\n");
  }
  console.write_out("\n");
}

}  // namespace tesmari::cli::doctor
