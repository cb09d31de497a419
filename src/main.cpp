// Program entry: the service hand-off first, else the console run on a multi-threaded
// async runtime.
#include <atomic>
#include <csignal>
#include <exception>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "main/dispatch.hpp"
#include "main/fatal.hpp"
#include "platform/platform.hpp"
#include "util/process_exit.hpp"

namespace {

constexpr std::string_view kServiceName = "tesmari";

unsigned worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

int run_console(int argc, char** argv) {
  namespace asio = boost::asio;
  // The runtime is never destroyed: detached workers may still be inside run() when
  // the dispatch is done, and the process ends with _Exit right after.
  asio::io_context* runtime = nullptr;
  try {
    runtime = new asio::io_context(static_cast<int>(worker_count()));
  } catch (const std::exception& e) {
    tesmari::main::fatal(std::string("failed to create the async runtime: ") + e.what());
  }
  std::atomic<int> status = 0;
  asio::co_spawn(*runtime, tesmari::main::dispatch_command(argc, argv),
                 [&](std::exception_ptr error, int result) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       tesmari::main::fatal(std::string("fatal error: ") + e.what());
                     }
                   }
                   status = result;
                   runtime->stop();
                 });
  for (unsigned i = 1; i < worker_count(); ++i) {
    std::thread([runtime] { runtime->run(); }).detach();
  }
  runtime->run();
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
