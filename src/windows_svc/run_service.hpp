#pragma once
// The service's body: the daemon, configured from the configuration files only, logging
// to the service log file.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace tesmari::windows_svc {

// The service-specific exit codes that the Stopped report carries after a failed run, so
// that the service manager's recovery can act on it.
inline constexpr std::uint32_t kDaemonFailedExitCode = 1;   // could not start, or its server failed
inline constexpr std::uint32_t kRuntimeFailedExitCode = 2;  // the async runtime could not be built

// Creates the log ring, installs logging to the service log file, logs "Tesmari Windows
// service starting", loads the configuration and runs the daemon until it has shut down
// (a service stop request starts that). Returns 0 after a clean shutdown; after an error
// of the daemon, logs ERROR "tesmari service error: {}" and returns
// kDaemonFailedExitCode.
//
// Installs the process's logging: run it at most once per process, and never in one that
// has installed logging already.
boost::asio::awaitable<int> run_service();

}  // namespace tesmari::windows_svc
