#pragma once
// The service's body: the daemon, configured from the configuration files only, logging
// to the service log file.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace tesmari::windows_svc {

// The service-specific exit code of a run whose daemon could not start or whose server
// failed; the Stopped report carries it so that the service manager's recovery can act.
inline constexpr std::uint32_t kDaemonFailedExitCode = 1;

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
