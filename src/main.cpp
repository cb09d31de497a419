// Program entry: the service hand-off first, else the console run on the worker group
// (one io_context per thread the process may run on).
#include <atomic>
#include <csignal>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "main/dispatch.hpp"
#include "main/fatal.hpp"
#include "platform/platform.hpp"
#include "util/async/worker_group.hpp"
#include "util/process_exit.hpp"

namespace {

constexpr std::string_view kServiceName = "tesmari";

int run_console(int argc, char** argv) {
  namespace asio = boost::asio;
  // The workers are never destroyed: their threads may still be inside a task when the
  // dispatch is done, and the process ends with _Exit right after.
  tesmari::util::async::WorkerGroup* workers = nullptr;
  try {
    workers = new tesmari::util::async::WorkerGroup(tesmari::platform::usable_processor_count());
  } catch (const std::exception& e) {
    tesmari::main::fatal(std::string("failed to create the async runtime: ") + e.what());
  }
  std::atomic<int> status = 0;
  // The command runs on worker 0, and so do the daemon's background tasks; the server
  // spreads connections over every worker.
  asio::co_spawn(workers->executor(0), tesmari::main::dispatch_command(argc, argv),
                 [&](std::exception_ptr error, int result) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       tesmari::main::fatal(std::string("fatal error: ") + e.what());
                     }
                   }
                   status = result;
                   workers->stop();
                 });
  workers->start_threads(1);
  workers->run(0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that closes a socket or pipe must give an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (tesmari::platform::run_service_dispatcher(kServiceName, nullptr)) {
    tesmari::util::exit_process(0);
  }
  // Ending with _Exit keeps worker threads still finishing their tasks from racing the
  // destructors of static objects.
  tesmari::util::exit_process(run_console(argc, argv));
}
