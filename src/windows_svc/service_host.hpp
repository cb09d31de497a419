#pragma once
// One run of the service under the service control manager (Windows only): the control
// handler registered, and the states reported around the service's body.

#include <functional>

#include "windows_svc/service_status.hpp"

namespace tesmari::windows_svc {

// The name the service is installed, dispatched and registered under.
inline constexpr wchar_t kServiceName[] = L"tesmari";

// Registers `control_handler` under kServiceName, reports Running, runs `body` on the
// calling thread and reports Stopped (a failed Stopped report is ignored). `body` returns
// the service-specific exit code: 0 for a clean stop, else the code that the Stopped
// report carries with ERROR_SERVICE_SPECIFIC_ERROR. When the handler cannot be registered or Running cannot be
// reported, writes "tesmari service failed: {}\n" with the system's text to standard
// error and returns without running `body`; Stopped, with the system's error, is still
// reported when the handler was registered.
//
// Call only from the service entry that the service control dispatcher runs.
void host_service(const std::function<DWORD()>& body);

}  // namespace tesmari::windows_svc
