#include "main/async_runtime.hpp"

#include <atomic>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "main/fatal.hpp"
#include "platform/platform.hpp"
#include "util/async/worker_group.hpp"

namespace tesmari::main {

std::expected<int, std::string> run_on_runtime(boost::asio::awaitable<int> task) {
  // Never destroyed (see the header), and held here for the rest of the process, so that
  // a leak check at the end finds it still in use.
  static util::async::WorkerGroup* workers = nullptr;
  try {
    workers = new util::async::WorkerGroup(platform::usable_processor_count());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  std::atomic<int> status = 0;
  // The task runs on worker 0, and so do the daemon's background tasks; the server
  // spreads connections over every worker.
  boost::asio::co_spawn(workers->executor(0), std::move(task),
                        [&](std::exception_ptr error, int result) {
                          if (error) {
                            try {
                              std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                              fatal(std::string("fatal error: ") + e.what());
                            }
                          }
                          status = result;
                          workers->stop();
                        });
  workers->start_threads(1);
  workers->run(0);
  // The other workers, stopped with the task, end here rather than inside the process's
  // exit. A thread ending while the process exits races the exit's own work; under Wine
  // that work (the first thread's end in a process loads the system's unwinder) can hold
  // the exit past the half second after which the Wine server kills the process, and a
  // finished command then ends with SIGKILL instead of its status.
  workers->join();
  return status.load();
}

}  // namespace tesmari::main
