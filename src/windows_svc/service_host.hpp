#pragma once
// One run of the service under the service control manager (Windows only): the control
// handler registered, the service's body on a runtime of its own, and the states
// reported around it.

#include <boost/asio/awaitable.hpp>

#include "windows_svc/service_status.hpp"

namespace tesmari::windows_svc {

// The name the service is installed, dispatched and registered under.
inline constexpr wchar_t kServiceName[] = L"tesmari";

// The service-specific exit code of a run whose async runtime could not be built.
inline constexpr DWORD kRuntimeFailedExitCode = 2;

// Registers `control_handler` under kServiceName, reports Running, runs `body` to its end
// on a runtime built for it (main::run_on_runtime) and reports Stopped (a failed Stopped
// report is ignored). `body` returns the service-specific exit code: 0 for a clean stop,
// else the code that Stopped carries with ERROR_SERVICE_SPECIFIC_ERROR. A runtime that
// cannot be built stops the service with kRuntimeFailedExitCode.
//
// When the handler cannot be registered or Running cannot be reported, or the runtime
// cannot be built, writes "tesmari service failed: {}\n" with the reason to standard
// error; `body` then does not run. Stopped, with the system's error, is still reported
// when the handler was registered.
//
// Call only from the service entry that the service control dispatcher runs.
void host_service(boost::asio::awaitable<int> body);

}  // namespace tesmari::windows_svc
