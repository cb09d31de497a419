#pragma once
// The service hand-off of the program entry (Windows only).

namespace tesmari::windows_svc {

// Hands the process to the service control dispatcher, which runs the service "tesmari"
// on a thread of its own: "install.toml" applied to the environment, then the daemon
// (run_service) on a runtime of its own, between the Running and Stopped reports. Returns
// true after the service has stopped; false at once, without a trace, when the process
// was not started by the service control manager (a console run): the dispatcher is
// called only for a process that the service manager created (started_by_service_manager).
bool run_service_dispatcher();

}  // namespace tesmari::windows_svc
